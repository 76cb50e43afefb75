#include "lib/commands.h"

#include <algorithm>
#include <variant>

#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "core/backup/commands.h"
#include "core/backup/document.h"
#include "core/backup/transfer.h"
#include "diagnostics/report.h"
#include "core/limits.h"
#include "lib/args.h"
#include "lib/shell.h"
#include "lib/tray.h"
#include "platform/dispatch.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

namespace corvane::lib {

std::size_t command_args_limit(std::string_view command) {
  return command == "corvane_import_backup" ? core::limits::kMaxBackupBytes : core::limits::kMaxCommandArgsBytes;
}

// A module call's arguments are read in the window's turn for the bus, off
// the main thread: a note's whole text comes with each of its saves, and
// reading it there held up the frames of every window.
bool command_reads_own_args(std::string_view command) {
  return command == "corvane_import_backup" || command == "corvane_call";
}

std::string rpc_error_text(const core::RpcError& error) {
  return "rpc[" + std::to_string(error.code()) + "] " + error.to_string();
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string state_missing_text(std::string_view command) {
  return "state `daemon` is not registered: command `" + std::string(command) +
         "` cannot run before CORVANE has finished starting";
}

namespace {

using platform::CommandCall;
using platform::Reply;

QString menu_text(std::string_view s) {
  // A menu text shows "&" only when doubled; page labels are plain texts.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).replace('&', "&&");
}

// ------------------------------------------------------------------ inline commands

void widget_set_visible(Shell& shell, CommandCall& call) {
  Args a(call.command, call.args);
  auto id = a.text("id");
  if (!id) return call.reply.reject(id.error());
  auto visible = a.flag("visible");
  if (!visible) return call.reply.reject(visible.error());
  if (!is_widget_id(*id)) return call.reply.reject("unknown widget id: " + *id);
  if (auto* w = shell.app.window(widget_window_label(*id))) {
    if (*visible) {
      w->show();
    } else {
      w->hide();
    }
  }
  refresh_widget_menu_item(shell.tray.get(), *id, *visible);
  call.reply.resolve(nullptr);
}

void widget_is_visible(Shell& shell, CommandCall& call) {
  Args a(call.command, call.args);
  auto id = a.text("id");
  if (!id) return call.reply.reject(id.error());
  auto* w = shell.app.window(widget_window_label(*id));
  call.reply.resolve(w != nullptr && w->is_visible());
}

void set_tray_labels(Shell& shell, CommandCall& call) {
  Args a(call.command, call.args);
  auto show = a.text("show");
  if (!show) return call.reply.reject(show.error());
  auto quit = a.text("quit");
  if (!quit) return call.reply.reject(quit.error());
  auto widgets = a.text("widgets");
  if (!widgets) return call.reply.reject(widgets.error());
  auto names = a.text_map("widgetNames");
  if (!names) return call.reply.reject(names.error());

  TrayState* tray = shell.tray.get();
  if (tray == nullptr) return call.reply.reject("tray not ready");
  std::lock_guard lock(tray->mutex);
  if (tray->show_item) tray->show_item->setText(menu_text(*show));
  if (tray->quit_item) tray->quit_item->setText(menu_text(*quit));
  if (tray->widgets_menu) tray->widgets_menu->setTitle(menu_text(*widgets));
  tray->widget_labels = *names;
  for (auto& [id, item] : tray->widget_items) {
    auto* w = shell.app.window(widget_window_label(id));
    const bool visible = w != nullptr && w->is_visible();
    auto custom = tray->widget_labels.find(id);
    const std::string label = custom != tray->widget_labels.end() ? custom->second : default_widget_label(id);
    item->setText(menu_text(widget_item_text(visible, label)));
  }
  call.reply.resolve(nullptr);
}

void quit(Shell& shell, const CommandCall& call) {
  shell.app.request_exit(0);
  call.reply.resolve(nullptr);
}

// ------------------------------------------------------------------ problem reports

std::filesystem::path log_folder_of(Shell& shell) {
  return std::filesystem::path(shell.app.app_local_data_dir()) / "logs";
}

void build_report(Shell& shell, CommandCall& call) {
  Args a(call.command, call.args);
  auto category = a.one_of("category", {"bug", "idea", "question"});
  if (!category) return call.reply.reject(category.error());
  auto message = a.text("message");
  if (!message) return call.reply.reject(message.error());
  auto locale = a.text("locale");
  if (!locale) return call.reply.reject(locale.error());
  auto include_log = a.flag("includeLog");
  if (!include_log) return call.reply.reject(include_log.error());
  std::optional<std::filesystem::path> folder;
  if (!shell.app.app_local_data_dir().empty()) folder = log_folder_of(shell);
  auto built = diagnostics::build_report(*diagnostics::category_from(*category), *message, std::move(*locale),
                                         *include_log, shell.version, folder);
  if (!built) return call.reply.reject(built.error());
  // The report's members go to the page in their fixed order.
  call.reply.resolve_text(built->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void save_report(Shell& shell, CommandCall& call) {
  Args a(call.command, call.args);
  auto id = a.text("id");
  if (!id) return call.reply.reject(id.error());
  auto text = a.text("text");
  if (!text) return call.reply.reject(text.error());
  if (shell.app.app_local_data_dir().empty()) return call.reply.reject("no log directory: not available");
  auto saved = diagnostics::save_report(log_folder_of(shell), *id, *text);
  if (!saved) return call.reply.reject(saved.error());
  call.reply.resolve(core::sanitize_utf8(saved->string()));
}

// ------------------------------------------------------------------ task commands

std::shared_ptr<const Daemon> daemon_or_reject(Shell& shell, const CommandCall& call) {
  auto d = shell.daemon.load();
  if (!d) call.reply.reject(state_missing_text(call.command));
  return d;
}

// Texts at least this long are read on the blocking pool, not on a thread of the runtime.
constexpr std::size_t kArgsReadApartBytes = 64 * 1024;

// The call's arguments: the object it came with, or its text read now.
asio::awaitable<std::expected<Json, std::string>> call_args(CommandCall& call) {
  if (call.args_text.empty()) co_return std::move(call.args);
  std::string text = std::move(call.args_text);
  call.args_text = std::string();
  if (text.size() < kArgsReadApartBytes) co_return platform::read_command_args(text);
  co_return co_await core::async::run_blocking([&text] { return platform::read_command_args(text); });
}

void call_module(Shell& shell, CommandCall call) {
  auto daemon = daemon_or_reject(shell, call);
  if (!daemon) return;

  // Phase one (reading the arguments, queueing the request) keeps the
  // window's order; phase two (the wait for the reply) runs on its own so a
  // slow module does not hold up the window's next call to another module.
  auto* runtime = &shell.runtime;
  shell.calls.push(call.window_label, [runtime, daemon, call = std::move(call)]() mutable -> asio::awaitable<void> {
    auto args = co_await call_args(call);
    if (!args) {
      call.reply.reject(std::move(args.error()));
      co_return;
    }
    Args a(call.command, *args);
    auto method = a.text("method");
    if (!method) {
      call.reply.reject(method.error());
      co_return;
    }
    auto params = a.take("params");
    if (!params) {
      call.reply.reject(params.error());
      co_return;
    }
    auto pending = co_await daemon->bus()->send_request(*method, std::move(*params), kCallTimeout);
    if (!pending) {
      call.reply.reject(rpc_error_text(pending.error()));
      co_return;
    }
    runtime->spawn([](core::PendingReply p, Reply r) -> asio::awaitable<void> {
      auto result = co_await p.wait_answer();
      if (!result) {
        r.reject(rpc_error_text(result.error()));
      } else if (auto* text = std::get_if<core::JsonText>(&*result)) {
        r.resolve_text(std::move(text->text));
      } else {
        r.resolve(std::get<Json>(std::move(*result)));
      }
    }(std::move(*pending), call.reply));
  });
}

void list_modules(Shell& shell, CommandCall call) {
  auto daemon = daemon_or_reject(shell, call);
  if (!daemon) return;
  shell.runtime.spawn([](std::shared_ptr<const Daemon> d, Reply reply) -> asio::awaitable<void> {
    reply.resolve(co_await module_rows(*d));
  }(daemon, call.reply));
}

void enable_or_disable(Shell& shell, CommandCall call, bool enable) {
  Args a(call.command, call.args);
  auto id = a.text("id");
  if (!id) return call.reply.reject(id.error());
  auto daemon = daemon_or_reject(shell, call);
  if (!daemon) return;
  shell.runtime.spawn(
      [](std::shared_ptr<const Daemon> d, std::string id, bool enable, Reply reply) -> asio::awaitable<void> {
        // Two statements: g++ 12 mishandles co_await inside a conditional expression.
        std::expected<void, core::ManagerError> r;
        if (enable) {
          r = co_await d->manager->enable(id);
        } else {
          r = co_await d->manager->disable(id);
        }
        if (r) {
          reply.resolve(nullptr);
        } else {
          reply.reject(r.error().to_string());
        }
      }(daemon, std::move(*id), enable, call.reply));
}

// What the user is to be told about this start, once: null, or, after the
// database was found damaged and an empty one started in its place,
// {"damagedFile": the name the damaged file was kept under}.
void start_notice(Shell& shell, const CommandCall& call) {
  auto daemon = daemon_or_reject(shell, call);
  if (!daemon) return;
  const auto kept = daemon->manager->qiv()->take_damaged_start();
  if (!kept) return call.reply.resolve(nullptr);
  call.reply.resolve(Json{{"damagedFile", core::sanitize_utf8(kept->string())}});
}

core::backup::BackupServices backup_services(const Daemon& d) { return {d.bus(), d.manager->qiv(), d.backup_lock}; }

// The page takes a whole backup file in pieces: {"document": {"version",
// "exportDate", "settings"}} answers {"id", "pieces"} once the file's text is
// written, {"id", "piece": n} answers the nth piece. Without these arguments
// the answer is the snapshot itself.
std::optional<std::uint64_t> transfer_id(const Json& args) {
  const auto it = args.find("id");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

void export_backup(Shell& shell, CommandCall call) {
  if (const auto id = transfer_id(call.args); id && call.args.contains("piece")) {
    const auto& index = call.args["piece"];
    if (!index.is_number_unsigned()) {
      return call.reply.reject("invalid args `piece` for command `" + call.command + "`: expected a piece number");
    }
    // Copied and written out on the runtime, not on the main thread.
    shell.runtime.spawn(
        [](std::uint64_t id, std::size_t index, std::string command, Reply reply) -> asio::awaitable<void> {
          auto piece = core::backup::backup_transfers().piece(id, index);
          if (piece) {
            reply.resolve(std::move(*piece));
          } else {
            reply.reject("invalid args `piece` for command `" + command + "`: no such piece");
          }
          co_return;
        }(*id, index.get<std::size_t>(), call.command, call.reply));
    return;
  }
  auto daemon = daemon_or_reject(shell, call);
  if (!daemon) return;
  if (auto head = call.args.find("document"); head != call.args.end() && head->is_object()) {
    shell.runtime.spawn([](std::shared_ptr<const Daemon> d, Json head, Reply reply) -> asio::awaitable<void> {
      auto text = co_await core::backup::export_backup_text(backup_services(*d), std::move(head));
      if (!text) {
        reply.reject(text.error());
        co_return;
      }
      const auto sent = core::backup::backup_transfers().send(std::move(*text));
      reply.resolve(Json{{"id", sent.id}, {"pieces", sent.pieces}});
    }(daemon, std::move(*head), call.reply));
    return;
  }
  shell.runtime.spawn([](std::shared_ptr<const Daemon> d, Reply reply) -> asio::awaitable<void> {
    auto exported = co_await core::backup::export_backup(backup_services(*d));
    if (exported) {
      reply.resolve_text(std::move(*exported));
    } else {
      reply.reject(exported.error());
    }
  }(daemon, call.reply));
}

// The page hands a backup file over in pieces: {"begin": true} answers an
// id, {"id", "text"} adds a piece, {"id", "read": true} reads the document
// and answers {"readable", "head"} (core::backup::document_head), {"id",
// "restore": true} restores the document read, {"id", "discard": true} lets
// it go. Arguments with "file" are the whole document in one call.
bool said(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string unknown_transfer_text(const std::string& command) {
  return "invalid args `id` for command `" + command + "`: no backup text under this id";
}

asio::awaitable<void> receive_backup(std::shared_ptr<const Daemon> d, CommandCall& call, std::uint64_t id) {
  auto& transfers = core::backup::backup_transfers();
  if (auto text = call.args.find("text"); text != call.args.end()) {
    if (!text->is_string()) {
      call.reply.reject("invalid args `text` for command `" + call.command + "`: expected a string");
    } else if (!transfers.receive(id, text->get_ref<const std::string&>(), core::limits::kMaxBackupBytes)) {
      call.reply.reject(unknown_transfer_text(call.command));
    } else {
      call.reply.resolve(nullptr);
    }
    co_return;
  }
  if (said(call.args, "discard")) {
    transfers.discard(id);
    call.reply.resolve(nullptr);
    co_return;
  }
  if (said(call.args, "read")) {
    auto received = transfers.take_received(id);
    if (!received) {
      call.reply.reject(unknown_transfer_text(call.command));
      co_return;
    }
    // Read on the blocking pool: neither the main thread nor the runtime's
    // workers, which serve every window, wait on a whole backup.
    auto document = co_await core::async::run_blocking([&received] {
      auto read = core::backup::read_backup_text(*received);
      received = std::string();
      return read;
    });
    if (!document) {
      transfers.discard(id);
      call.reply.resolve(Json{{"readable", false}, {"head", nullptr}});
      co_return;
    }
    Json head = core::backup::document_head(*document);
    transfers.keep_document(id, std::move(*document));
    call.reply.resolve(Json{{"readable", true}, {"head", std::move(head)}});
    co_return;
  }
  if (!said(call.args, "restore")) {
    call.reply.reject("invalid args for command `" + call.command +
                      "`: expected `text`, `read`, `restore` or `discard`");
    co_return;
  }
  auto document = transfers.take_document(id);
  if (!document) {
    call.reply.reject(unknown_transfer_text(call.command));
    co_return;
  }
  if (!d) {
    call.reply.reject(state_missing_text(call.command));
    co_return;
  }
  auto imported = co_await core::backup::import_backup(backup_services(*d), std::move(*document));
  if (imported) {
    call.reply.resolve(core::backup::import_reply(*imported));
  } else {
    call.reply.reject(imported.error());
  }
}

void import_backup(Shell& shell, CommandCall call) {
  // The document arrives as its text, and is read on the blocking pool: read
  // on the main thread, a whole backup would hold up every window.
  shell.runtime.spawn([](std::shared_ptr<const Daemon> d, CommandCall call) -> asio::awaitable<void> {
    if (!call.args_text.empty()) {
      auto read = co_await core::async::run_blocking([&call] {
        auto args = platform::read_command_args(call.args_text);
        call.args_text = std::string();
        return args;
      });
      if (!read) {
        call.reply.reject(std::move(read.error()));
        co_return;
      }
      call.args = std::move(*read);
    }
    if (!call.args.contains("file")) {
      if (said(call.args, "begin") && call.args.size() == 1) {
        call.reply.resolve(Json{{"id", core::backup::backup_transfers().begin_receive()}});
        co_return;
      }
      if (const auto id = transfer_id(call.args)) {
        co_await receive_backup(std::move(d), call, *id);
        co_return;
      }
    }
    Args a(call.command, call.args);
    auto file = a.take("file");
    if (!file) {
      call.reply.reject(file.error());
      co_return;
    }
    if (!d) {
      call.reply.reject(state_missing_text(call.command));
      co_return;
    }
    auto imported = co_await core::backup::import_backup(backup_services(*d), std::move(*file));
    if (imported) {
      call.reply.resolve(core::backup::import_reply(*imported));
    } else {
      call.reply.reject(imported.error());
    }
  }(shell.daemon.load(), std::move(call)));
}

}  // namespace

void invoke_handler(Shell& shell, platform::CommandCall call) {
  const std::string& name = call.command;
  if (name == "corvane_call") return call_module(shell, std::move(call));
  if (name == "corvane_list_modules") return list_modules(shell, std::move(call));
  if (name == "corvane_enable_module") return enable_or_disable(shell, std::move(call), true);
  if (name == "corvane_disable_module") return enable_or_disable(shell, std::move(call), false);
  if (name == "corvane_widget_set_visible") return widget_set_visible(shell, call);
  if (name == "corvane_widget_is_visible") return widget_is_visible(shell, call);
  if (name == "corvane_set_tray_labels") return set_tray_labels(shell, call);
  if (name == "corvane_quit") return quit(shell, call);
  if (name == "corvane_export_backup") return export_backup(shell, std::move(call));
  if (name == "corvane_import_backup") return import_backup(shell, std::move(call));
  if (name == "corvane_build_report") return build_report(shell, call);
  if (name == "corvane_save_report") return save_report(shell, call);
  if (name == "corvane_start_notice") return start_notice(shell, call);
  call.reply.reject(command_not_found_text(name));
}

void take_call(Shell& shell, platform::CommandCall call) {
  if (!shell.answering_calls) {
    shell.early_calls.push_back(std::move(call));
    return;
  }
  invoke_handler(shell, std::move(call));
}

void answer_calls_from_now(Shell& shell) {
  if (shell.answering_calls) return;
  shell.answering_calls = true;
  // An inline command may show a window or a dialog and so run the event
  // loop, which may bring more calls: those are answered at once, ahead of
  // the kept calls that still wait behind that command here.
  auto early = std::move(shell.early_calls);
  shell.early_calls.clear();
  for (auto& call : early) invoke_handler(shell, std::move(call));
}

}  // namespace corvane::lib
