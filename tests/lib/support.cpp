/*
 * Builds the pieces the shell tests run on: temporary directories, scripted modules, the desktop
 * double's windows and the test program's entry point. A test module takes its behaviour from a
 * spec and writes its loads, unloads and hanging requests to a journal that the test holds as
 * well. Replies given through a callback are turned into a blocking wait with a limit. The entry
 * point creates the Qt application before any test runs.
 */
#include "support.h"

#include <QtWidgets/QApplication>

#include <cstdlib>

#include <unistd.h>

namespace corvane::lib::testing {

TempHome::TempHome() {
  // mkdtemp writes the unique name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char tmpl[] = "/tmp/corvane-shell-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempHome::~TempHome() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

class TestModule : public core::Module {
 public:
  TestModule(TestModuleSpec spec, std::shared_ptr<Journal> journal)
      : spec_(std::move(spec)), journal_(std::move(journal)) {}
  std::string id() const override { return spec_.id; }
  std::string name() const override { return spec_.id; }
  std::vector<std::string> dependencies() const override { return spec_.deps; }
  std::vector<std::string> methods() const override { return {"echo", "text", "hang", "bad"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext) override {
    // Noted before the failure check, so a module whose load fails still leaves its "load" line.
    journal_->add("load " + spec_.id);
    if (spec_.fail_load) co_return std::unexpected(core::ModuleError::internal("seed failed in " + spec_.id));
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<void, core::ModuleError>> on_unload() override {
    journal_->add("unload " + spec_.id);
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  // Requests are matched by the ending of the full method name, so one class serves under whatever
  // id the spec gives. For "text" the params must be a JSON string, since get throws on another
  // type.
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(core::ModuleRequest r) override {
    if (r.method.ends_with(".echo")) co_return core::ModuleReply::ok(r.id, r.params);
    if (r.method.ends_with(".text")) co_return core::ModuleReply::ok_text(r.id, r.params.get<std::string>());
    if (r.method.ends_with(".bad")) co_return std::unexpected(core::ModuleError::invalid_params("missing 'x'"));
    if (r.method.ends_with(".hang")) {
      // Holds the module task; only the shutdown's cancellation answers the caller.
      journal_->add("hang " + spec_.id);
      // If nothing cancels the wait, the reply "late" follows after eight seconds, so a test of
      // the cancellation has to shut down sooner.
      co_await core::async::sleep_for(std::chrono::seconds(8));
      co_return core::ModuleReply::ok(r.id, "late");
    }
    co_return std::unexpected(core::ModuleError::method_not_found(r.method));
  }

 private:
  TestModuleSpec spec_;
  std::shared_ptr<Journal> journal_;
  std::vector<core::TableSchema> schemas_;
};

}  // namespace

core::ModuleFactory test_factory(TestModuleSpec spec, std::shared_ptr<Journal> journal) {
  // The spec is copied into the factory and again into each module, so one factory can build a
  // module for every start. The journal is shared, and its lines run on across those starts.
  return [spec, journal] { return std::make_unique<TestModule>(spec, journal); };
}

FakeApp::FakeApp() {
  windows_.emplace("main", std::make_unique<FakeWindow>("main", true));
  for (auto id : {"todayTasks", "calendar", "pomodoro"}) {
    const std::string label = std::string("widget-") + id;
    windows_.emplace(label, std::make_unique<FakeWindow>(label, false));
  }
}

// The wait blocks the calling thread, so the answer must come from within fn or from another
// thread. The promise is shared with the callback, which may be copied or outlive this frame. It
// takes one answer: a second set_value would throw. On a timeout the whole test program is
// aborted, as there is no value to return.
std::expected<Json, std::string> answer_of(const std::function<void(platform::Reply)>& fn, std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
  auto future = promise->get_future();
  fn(platform::Reply([promise](std::expected<Json, std::string> r) { promise->set_value(std::move(r)); }));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    std::abort();
  }
  return future.get();
}

}  // namespace corvane::lib::testing

// The tray's menu items are Qt widgets: one application object for the run.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt picks its platform while this object is constructed, so the variable has to be set before.
  // The 0 in setenv leaves a value from the environment in force.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
