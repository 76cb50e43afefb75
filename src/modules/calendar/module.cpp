#include "modules/calendar/module.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

namespace corvane::modules::calendar {

namespace {

using core::Json;
using core::ModuleError;

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_member(const Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

// Built outside the coroutine: g++ 12 cannot keep a braced initializer list
// alive across a suspension point.
Json day_params(const std::string& date) {
  Json params = Json::object();
  params["date"] = date;
  return params;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string date_text(std::int64_t year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
  return buf;
}

int days_in_month(std::int64_t year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap(year) ? 29 : 28;
    default:
      return 31;
  }
}

asio::awaitable<std::expected<void, ModuleError>> CalendarModule::on_load(core::ModuleContext ctx) {
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> CalendarModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> CalendarModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("calendar ctx not initialized"));
  const core::ModuleContext ctx = ctx_->clone();
  if (!core::method_is(request.method, "list_for_month"))
    co_return std::unexpected(ModuleError::method_not_found(request.method));

  const auto year = integer_member(request.params, "year");
  if (!year) co_return std::unexpected(ModuleError::invalid_params("missing 'year'"));
  const auto month = integer_member(request.params, "month");
  if (!month) co_return std::unexpected(ModuleError::invalid_params("missing 'month'"));
  if (*month < 1 || *month > 12)
    co_return std::unexpected(ModuleError::invalid_params("month " + std::to_string(*month) + " out of range"));

  Json reply = Json::object();
  const int days = days_in_month(*year, static_cast<int>(*month));
  for (int day = 1; day <= days; ++day) {
    const std::string date = date_text(*year, static_cast<int>(*month), day);
    auto tasks = co_await ctx.request("corvane.todo.list_for_date", day_params(date));
    // A day that cannot be read makes the month incomplete; answering with
    // the days read so far would show an empty or partial month as if it
    // were the whole truth. The first failure (a time-out included) ends
    // the query, so a missing todo module costs one wait, not one per day.
    if (!tasks) {
      co_return std::unexpected(
          ModuleError::internal("list_for_date " + date + " failed: " + tasks.error().to_string()));
    }
    if (tasks->is_array() && !tasks->empty()) reply[date] = std::move(*tasks);
  }
  co_return core::ModuleReply::ok(std::move(request.id), std::move(reply));
}

core::ModuleFactory calendar_factory() {
  return [] { return std::make_unique<CalendarModule>(); };
}

}  // namespace corvane::modules::calendar
