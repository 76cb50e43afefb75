// A real daemon core for module tests: a database file in a temporary home,
// the async runtime, the bus and the module manager with the given modules
// registered, loaded and enabled, and a listener inbox for their events.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/async/deadline.h"
#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/manager/module_manager.h"
#include "core/module.h"
#include "core/qiv/qiv.h"

namespace corvane::testing {

using core::Json;
namespace fs = std::filesystem;

// A home of its own for each test: XDG folders point into a fresh temporary
// folder that is removed afterwards.
class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("corvane-modules-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    for (const char* var : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const fs::path dir = root_ / var;
      fs::create_directories(dir);
      ::setenv(var, dir.c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The application data folder; the database lives in its "QIV/CORVANE".
  fs::path app_data() const { return root_ / "XDG_DATA_HOME" / "corvane-test"; }
  fs::path database() const { return app_data() / "QIV" / "CORVANE" / "corvane.db"; }

 private:
  fs::path root_;
};

// An SQL literal of TEXT holding exactly these bytes, valid UTF-8 or not.
inline std::string sql_text_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "CAST(X'";
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out + "' AS TEXT)";
}

class ModuleHarness {
 public:
  static constexpr const char* kListener = "test.listener";

  // `before_open` may prepare the database file (an older table shape).
  explicit ModuleHarness(std::vector<core::ModuleFactory> factories,
                         const std::function<void(const fs::path&)>& before_open = {}, std::string event_pattern = "*")
      : runtime_(2) {
    if (before_open) {
      fs::create_directories(home_.database().parent_path());
      before_open(home_.database());
    }
    auto opened = runtime_.block_on(core::Qiv::open(home_.app_data()));
    if (!opened) throw std::runtime_error("database open failed: " + opened.error().to_string());
    qiv_ = *opened;
    bus_ = core::Bus::create();
    manager_ = core::ModuleManager::create(runtime_, bus_, qiv_);
    for (auto& f : factories) {
      auto registered = runtime_.block_on(manager_->register_module(std::move(f)));
      if (!registered) throw std::runtime_error("register failed: " + registered.error().to_string());
    }
    auto loaded = runtime_.block_on(manager_->load_all());
    if (!loaded) throw std::runtime_error("load failed: " + loaded.error().to_string());
    auto enabled = runtime_.block_on(manager_->enable_all());
    if (!enabled) throw std::runtime_error("enable failed: " + enabled.error().to_string());
    listener_.emplace(runtime_.block_on(bus_->register_inbox(kListener)));
    runtime_.block_on(bus_->subscribe(kListener, std::move(event_pattern)));
  }

  ~ModuleHarness() {
    runtime_.block_on(manager_->shutdown());
    runtime_.stop();
  }

  ModuleHarness(const ModuleHarness&) = delete;
  ModuleHarness& operator=(const ModuleHarness&) = delete;

  // A call as the page's generic command makes it: any module, 30 s.
  std::expected<Json, core::RpcError> try_call(std::string method, Json params = Json::object()) {
    return runtime_.block_on(bus_->request(std::move(method), std::move(params), core::kCommandRequestTimeout));
  }

  Json call(const std::string& method, Json params = Json::object()) {
    auto reply = try_call(method, std::move(params));
    if (!reply) {
      ADD_FAILURE() << method << " failed: " << reply.error().to_string();
      return Json();
    }
    return *reply;
  }

  // The reply as the page's call gets its text: the text the module wrote
  // (`as_text` tells whether it came so), or the value written out as the
  // shell writes it.
  std::string page_text(std::string method, Json params = Json::object(), bool* as_text = nullptr) {
    auto answer = runtime_.block_on(
        [](std::shared_ptr<core::Bus> bus, std::string method,
           Json params) -> asio::awaitable<std::expected<core::PendingReply::Answer, core::RpcError>> {
          auto pending = co_await bus->send_request(std::move(method), std::move(params), core::kCommandRequestTimeout);
          if (!pending) co_return std::unexpected(std::move(pending.error()));
          co_return co_await pending->wait_answer();
        }(bus_, method, std::move(params)));
    if (!answer) {
      ADD_FAILURE() << method << " failed: " << answer.error().to_string();
      return "";
    }
    const auto* text = std::get_if<core::JsonText>(&*answer);
    if (as_text) *as_text = text != nullptr;
    if (text) return text->text;
    return std::get<Json>(*answer).dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // The message a failed call reports, or "" when it succeeded.
  std::string error_of(const std::string& method, Json params = Json::object()) {
    auto reply = try_call(method, std::move(params));
    if (reply) return "";
    return reply.error().to_string();
  }

  // An event on the bus as another module would publish it.
  void publish(std::string topic, Json payload = Json::object()) {
    auto sent = runtime_.block_on(bus_->publish(std::move(topic), std::move(payload)));
    if (!sent) ADD_FAILURE() << "publish failed: " << sent.error().to_string();
  }

  // Raw SQL on the program's one connection, rows as JSON objects.
  std::vector<Json> sql(const std::string& text) {
    auto rows =
        runtime_.block_on(qiv_->with_connection([&](core::Connection& c) { return c.query(text, core::SqlParams{}); }));
    if (!rows) {
      ADD_FAILURE() << text << ": " << rows.error().message;
      return {};
    }
    return *rows;
  }

  void exec(const std::string& text) {
    auto done = runtime_.block_on(qiv_->with_connection([&](core::Connection& c) { return c.exec(text); }));
    if (!done) ADD_FAILURE() << text << ": " << done.error().message;
  }

  // Every event delivered to the listener so far, as {topic, payload}.
  std::vector<std::pair<std::string, Json>> events() {
    std::vector<std::pair<std::string, Json>> out;
    for (;;) {
      auto got = runtime_.block_on(core::async::with_deadline(listener_->recv(), std::chrono::milliseconds(100)));
      if (!got || !*got) break;
      if (const auto* e = (*got)->as_event()) out.emplace_back(e->topic, e->payload);
    }
    return out;
  }

  core::async::Runtime& runtime() { return runtime_; }
  core::ModuleManager& manager() { return *manager_; }
  const std::shared_ptr<core::Bus>& bus() const { return bus_; }
  const std::shared_ptr<core::Qiv>& qiv() const { return qiv_; }
  const TempHome& home() const { return home_; }

 private:
  TempHome home_;
  core::async::Runtime runtime_;
  std::shared_ptr<core::Qiv> qiv_;
  std::shared_ptr<core::Bus> bus_;
  std::shared_ptr<core::ModuleManager> manager_;
  std::optional<core::InboxReceiver> listener_;
};

}  // namespace corvane::testing
