// What the benchmarks on a database file set up: a runtime and a database in
// a folder of its own, removed at the end; and for those that go through the
// bus, the real bus and module manager with the modules they name
// registered, loaded and enabled, shut down before the runtime stops.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/manager/module_manager.h"
#include "core/module.h"
#include "core/qiv/qiv.h"
#include "list_support.h"

namespace corvane::bench {

struct BenchDatabase {
  std::filesystem::path dir;
  core::async::Runtime rt;
  std::shared_ptr<core::Qiv> qiv;

  // The folder is corvane-NAME-bench-XXXXXX in the system's temporary folder.
  explicit BenchDatabase(const std::string& name, std::size_t workers = 4) : rt(workers) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("corvane-" + name + "-bench-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    auto opened = rt.block_on(core::Qiv::open(dir));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    qiv = *opened;
  }
  ~BenchDatabase() {
    rt.stop();
    qiv.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;
};

struct BenchDaemon : BenchDatabase {
  std::shared_ptr<core::Bus> bus = core::Bus::create();
  std::shared_ptr<core::ModuleManager> manager;

  BenchDaemon(const std::string& name, std::initializer_list<core::ModuleFactory> modules) : BenchDatabase(name) {
    manager = core::ModuleManager::create(rt, bus, qiv);
    for (const auto& module : modules)
      if (!rt.block_on(manager->register_module(module))) throw std::runtime_error("register");
    if (!rt.block_on(manager->load_all()) || !rt.block_on(manager->enable_all())) throw std::runtime_error("start");
  }
  ~BenchDaemon() {
    rt.block_on(manager->shutdown());
    rt.stop();
  }

  core::Json call(const std::string& method, core::Json params) {
    auto r = rt.block_on(bus->request(method, std::move(params), core::kCommandRequestTimeout));
    if (!r) throw std::runtime_error(method + ": " + r.error().to_string());
    return std::move(*r);
  }
  // The reply's text as the page's call gets it.
  std::string page_call(const std::string& method, core::Json params) {
    return page_reply(rt, bus, method, std::move(params));
  }
};

// About 2 KB of the HTML the editor writes, for the notes and diary benches' records.
inline std::string note_html(int i) {
  std::string html = "<h2>Note " + std::to_string(i) + "</h2>";
  while (html.size() < 2000)
    html += "<p>Some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill the line.</p>";
  return html;
}

}  // namespace corvane::bench
