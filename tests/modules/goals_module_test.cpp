// The goals module through the real bus and manager, on a real database file.
#include <string>

#include <gtest/gtest.h>

#include "module_harness.h"
#include "modules/goals/module.h"

namespace {

using corvane::core::Json;
using corvane::modules::goals::goals_factory;
using corvane::modules::goals::GoalsModule;
using corvane::testing::ModuleHarness;

// Sends requests to the goals module over the bus and checks replies, stored rows and change
// events. Each test gets its own database and a loaded, enabled module. Goals made through
// requests are announced to the harness listener, while rows inserted by SQL skip the module and
// announce nothing. Reading the events empties the inbox, so tests that count them read once
// beforehand.
class Goals : public ::testing::Test {
 protected:
  ModuleHarness h{{goals_factory()}};

  Json goal(const std::string& id, const std::string& target, bool completed = false) {
    return {{"id", id}, {"title", "t " + id}, {"targetDate", target}, {"completed", completed}, {"createdAt", 1}};
  }
  void insert(const std::string& id, const std::string& target, int completed) {
    h.exec("INSERT INTO corvane_goals__goals (id, title, target_date, completed, created_at) VALUES ('" + id +
           "', 'x', '" + target + "', " + std::to_string(completed) + ", 5)");
  }
};

TEST(GoalsBeforeLoad, EveryRequestFailsWithTheContextText) {
  corvane::core::async::Runtime rt(1);
  GoalsModule module;
  // The module has no "remove", yet both names get the same text: the missing context is reported
  // before the method is looked up.
  for (const char* method : {"corvane.goals.list", "corvane.goals.remove"}) {
    auto reply = rt.block_on(module.handle_request({method, "unknown", "1", Json::object()}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "internal error: goals ctx not initialized");
  }
  rt.stop();
}

TEST_F(Goals, RequestErrorsChangeNothing) {
  struct Case {
    const char* method;
    Json params;
    std::string message;
  };
  // create names its missing fields itself, and a title of 5 counts as missing. update reads a
  // whole goal, so its error has another form. That goal lacks 'completed' too, but the complaint
  // is about 'createdAt', since 'completed' may be left out.
  const Case cases[] = {
      {"corvane.goals.remove", Json::object(), "remote error code -32601: method not found: corvane.goals.remove"},
      {"corvane.goals.create",
       {{"targetDate", "2025-01-01"}},
       "remote error code -32602: invalid params: missing 'title'"},
      {"corvane.goals.create",
       {{"title", 5}, {"targetDate", "2025-01-01"}},
       "remote error code -32602: invalid params: missing 'title'"},
      {"corvane.goals.create", {{"title", "x"}}, "remote error code -32602: invalid params: missing 'targetDate'"},
      {"corvane.goals.set_completed", {{"completed", true}}, "remote error code -32602: invalid params: missing 'id'"},
      {"corvane.goals.delete", {{"id", 3}}, "remote error code -32602: invalid params: missing 'id'"},
      {"corvane.goals.update",
       {{"id", "a"}, {"title", "x"}, {"targetDate", "2025-01-01"}},
       "remote error code -32602: invalid params: goal: missing field `createdAt`"},
  };
  h.events();
  for (const auto& c : cases) EXPECT_EQ(h.error_of(c.method, c.params), c.message) << c.method;
  EXPECT_TRUE(h.sql("SELECT id FROM corvane_goals__goals").empty());
  // A refused request must not announce a change either.
  EXPECT_TRUE(h.events().empty());
}

TEST_F(Goals, CreateListUpdateCompleteAndDeleteEachAnnounceTheChange) {
  h.events();
  // The caller's id and completed are ignored: a new goal gets its own id and starts open. A null
  // startDate and a note of the wrong type are dropped without an error.
  const Json made = h.call("corvane.goals.create", {{"title", "Run"},
                                                    {"targetDate", "2025-09-01"},
                                                    {"startDate", nullptr},
                                                    {"note", 4},
                                                    {"color", "#fa0"},
                                                    {"id", "mine"},
                                                    {"completed", true}});
  const std::string id = made.at("id");
  EXPECT_TRUE(id.starts_with("goal-")) << made;
  EXPECT_EQ(made.at("completed"), false);
  EXPECT_FALSE(made.contains("startDate"));
  EXPECT_FALSE(made.contains("note"));
  EXPECT_EQ(made.at("color"), "#fa0");
  const auto created_at = made.at("createdAt").get<std::int64_t>();
  // The text after the five characters of "goal-" starts with a number, and the creation time must
  // not be below it.
  EXPECT_GE(created_at, std::stoll(id.substr(5)));
  EXPECT_EQ(h.call("corvane.goals.list"), Json::array({made}));

  Json changed = made;
  changed["title"] = "Run far";
  changed["createdAt"] = 7;
  // Leaves out the one field that update can do without.
  changed.erase("completed");
  const Json updated = h.call("corvane.goals.update", changed);
  EXPECT_EQ(updated.at("createdAt"), 7) << "the reply is the goal as given";
  EXPECT_EQ(h.call("corvane.goals.list")[0].at("createdAt"), created_at) << "the stored creation time stays";
  EXPECT_EQ(h.call("corvane.goals.list")[0].at("title"), "Run far");

  // Only the JSON value true completes a goal; 1, the text "true" and null store 0.
  for (const Json& flag : {Json(1), Json("true"), Json(nullptr)}) {
    h.call("corvane.goals.set_completed", {{"id", id}, {"completed", flag}});
    EXPECT_EQ(h.sql("SELECT completed FROM corvane_goals__goals")[0].at("completed"), 0) << flag;
  }
  EXPECT_EQ(h.call("corvane.goals.set_completed", {{"id", id}, {"completed", true}}), Json({{"ok", true}}));
  EXPECT_EQ(h.call("corvane.goals.list")[0].at("completed"), true);

  EXPECT_EQ(h.call("corvane.goals.delete", {{"id", id}}), Json({{"ok", true}}));
  EXPECT_EQ(h.call("corvane.goals.delete", {{"id", "never"}}), Json({{"ok", true}}));
  // Updating an unknown goal answers with the goal as given but adds no row, as the empty list
  // below shows.
  EXPECT_EQ(h.call("corvane.goals.update", goal("ghost", "2025-01-01")).at("id"), "ghost");
  EXPECT_EQ(h.call("corvane.goals.list"), Json::array());

  Json ids = Json::array();
  for (const auto& [topic, payload] : h.events()) {
    EXPECT_EQ(topic, "corvane.goals.changed");
    ids.push_back(payload.at("id"));
  }
  // Seven events carry the first id: one create, one update, four set_completed and one delete.
  // Deleting or updating an unknown goal still announces its id, and listing announces nothing.
  EXPECT_EQ(ids, Json({id, id, id, id, id, id, id, "never", "ghost"}));
}

TEST_F(Goals, ListPutsOpenGoalsFirstEachByTargetDate) {
  insert("done-early", "2025-01-01", 1);
  insert("open-late", "2025-12-01", 0);
  insert("open-early", "2025-02-01", 0);
  insert("done-late", "2025-11-01", 1);
  Json ids = Json::array();
  for (const auto& g : h.call("corvane.goals.list")) ids.push_back(g.at("id"));
  // Being open outranks the date: "open-late" in December comes before "done-early" in January.
  // Within each group the earlier target date is first.
  EXPECT_EQ(ids, Json({"open-early", "open-late", "done-early", "done-late"}));
}

}  // namespace
