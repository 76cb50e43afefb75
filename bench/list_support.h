// What the list benchmarks share: a module call's reply as the page's call
// gets it (the text the module wrote, or its value written out as the shell
// writes it for the page), and the floor of a list, the same rows stepped
// through on the raw connection with every column's bytes touched.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/qiv/qiv.h"

namespace corvane::bench {

inline asio::awaitable<std::expected<core::PendingReply::Answer, core::RpcError>> answer_of(
    std::shared_ptr<core::Bus> bus, std::string method, core::Json params) {
  auto pending = co_await bus->send_request(std::move(method), std::move(params), core::kCommandRequestTimeout);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  co_return co_await pending->wait_answer();
}

inline std::string page_reply(core::async::Runtime& rt, const std::shared_ptr<core::Bus>& bus, std::string method,
                              core::Json params) {
  auto answer = rt.block_on(answer_of(bus, std::move(method), std::move(params)));
  if (!answer) throw std::runtime_error(answer.error().to_string());
  if (auto* text = std::get_if<core::JsonText>(&*answer)) return std::move(text->text);
  return std::get<core::Json>(*answer).dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

// The sum of the rows' column sizes, so nothing is skipped.
inline std::size_t step_rows(core::async::Runtime& rt, core::Qiv& qiv, std::string sql) {
  return rt.block_on(qiv.with_connection([sql = std::move(sql)](core::Connection& c) -> std::size_t {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error("prepare");
    std::size_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (const unsigned char* text = sqlite3_column_text(stmt, i)) n += text[0];
        n += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      }
    }
    sqlite3_finalize(stmt);
    return n;
  }));
}

}  // namespace corvane::bench
