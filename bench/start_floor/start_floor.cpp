// The floor for the start-up and memory measurements: the desktop layer with
// one plain window that loads a one-line page from the same page scheme, and
// nothing else (no context, daemon, tray or log). With "--with-widgets" it
// also shows three frameless, see-through windows of the widgets' sizes, so
// four bare web views on one profile can stand beside the program's four
// windows. The end-to-end measurement script starts it like the program and
// reads the pages over DevTools.
#include <cstdio>
#include <cstring>

#include "platform/desktop_app.h"

int main(int argc, char** argv) {
  using namespace corvane::platform;
  bool with_widgets = false;
  for (int i = 1; i < argc; ++i) with_widgets = with_widgets || std::strcmp(argv[i], "--with-widgets") == 0;
  AppConfig config;
  config.identifier = "com.corvane.startfloor";
  config.single_instance = false;
  WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "floor";
  main.width = 1000;
  main.height = 700;
  config.windows.push_back(main);
  if (with_widgets) {
    const struct {
      const char* label;
      double width, height;
    } widgets[] = {{"widget-todayTasks", 280, 380}, {"widget-calendar", 320, 320}, {"widget-pomodoro", 240, 260}};
    for (const auto& w : widgets) {
      WindowSpec spec;
      spec.label = w.label;
      spec.url = "widget.html";
      spec.title = "floor widget";
      spec.width = w.width;
      spec.height = w.height;
      spec.focus = false;
      spec.decorations = false;
      spec.transparent = true;
      spec.skip_taskbar = true;
      spec.always_on_top = true;
      config.windows.push_back(spec);
    }
  }
  config.serve_page = [](std::string_view) -> std::optional<ServedPage> {
    return ServedPage{"/index.html", "text/html", "<!doctype html><p>floor</p>"};
  };
  config.permission_check = [](std::string_view, std::string_view) { return false; };
  auto app = DesktopApp::build(argc, argv, std::move(config));
  if (!app) {
    std::fprintf(stderr, "start floor: %s\n", app.error().message.c_str());
    return 1;
  }
  (*app)->set_command_handler([](CommandCall call) {
    if (call.command == "corvane_quit") return;
    call.reply.reject("no commands here");
  });
  return (*app)->run([](RunEvent) {});
}
