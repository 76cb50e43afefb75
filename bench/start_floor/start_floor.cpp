// The floor for the start-up measurement: the desktop layer with one plain
// window that loads a one-line page from the same page scheme, and nothing
// else (no context, daemon, tray or log). The end-to-end measurement script
// starts it like the program and reads the page's first paint over DevTools.
#include <cstdio>

#include "platform/desktop_app.h"

int main(int argc, char** argv) {
  using namespace corvane::platform;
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
