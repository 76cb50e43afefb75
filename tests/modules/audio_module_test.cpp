// The sound module: profile patches, the stored table and the play request.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module_harness.h"
#include "modules/core_audio/module.h"

namespace {

using corvane::core::Json;
using corvane::testing::ModuleHarness;
using namespace corvane::modules::core_audio;
using ::testing::HasSubstr;
namespace core = corvane::core;

// Two rules show in the table. A sound id or volume of the wrong type is ignored and the old value
// stays. A custom field that is present with a wrong type or null is cleared instead, and then is
// missing from the JSON. Absent keys change nothing, unknown keys are skipped, and a patch that is
// not an object has no effect. Volumes are not clamped: 3 and -1 are both kept.
TEST(AudioProfiles, PatchesChangeOnlyWellShapedFields) {
  // All three optional fields are filled, so that each clearing case can show one gone and the
  // other two untouched.
  AudioProfile custom;
  custom.custom_data_url = "data:audio/ogg;base64,AA";
  custom.custom_name = "a.ogg";
  custom.custom_start_offset = 2.5;
  struct Case {
    Json patch;
    AudioProfile from;
    Json expected;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), AudioProfile{}, {{"soundId", "classic"}, {"volume", 0.5}}},
      {Json::array({1}), AudioProfile{}, {{"soundId", "classic"}, {"volume", 0.5}}},
      {{{"soundId", 7}, {"volume", "0.7"}}, AudioProfile{}, {{"soundId", "classic"}, {"volume", 0.5}}},
      {{{"soundId", nullptr}}, AudioProfile{}, {{"soundId", "classic"}, {"volume", 0.5}}},
      {{{"soundId", "bell"}, {"volume", 3}}, AudioProfile{}, {{"soundId", "bell"}, {"volume", 3.0}}},
      {{{"volume", -1}}, AudioProfile{}, {{"soundId", "classic"}, {"volume", -1.0}}},
      {{{"customDataUrl", nullptr}},
       custom,
       {{"soundId", "classic"}, {"volume", 0.5}, {"customName", "a.ogg"}, {"customStartOffset", 2.5}}},
      {{{"customName", 5}},
       custom,
       {{"soundId", "classic"},
        {"volume", 0.5},
        {"customDataUrl", "data:audio/ogg;base64,AA"},
        {"customStartOffset", 2.5}}},
      {{{"customStartOffset", "12"}},
       custom,
       {{"soundId", "classic"},
        {"volume", 0.5},
        {"customDataUrl", "data:audio/ogg;base64,AA"},
        {"customName", "a.ogg"}}},
      {{{"customStartOffset", 4}, {"other", 1}},
       AudioProfile{},
       {{"soundId", "classic"}, {"volume", 0.5}, {"customStartOffset", 4.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    // The patch is applied in place, so each case works on its own copy.
    AudioProfile p = c.from;
    p.apply_patch(c.patch);
    EXPECT_EQ(p.to_json(), c.expected);
  }
}

TEST(AudioModule, ProfilesAreStoredPerNameAndListedInOrder) {
  ModuleHarness h({audio_factory()});
  // Reading an unknown name answers the defaults without storing them; the empty list right after
  // proves that no row was written.
  EXPECT_EQ(h.call("corvane.core.audio.get_profile", {{"name", "pomodoro"}}),
            Json({{"soundId", "classic"}, {"volume", 0.5}}));
  EXPECT_EQ(h.call("corvane.core.audio.list_profiles"), Json::array());
  // Without a patch the defaults themselves are stored. The row below has NULL in the custom
  // columns, while the JSON answer leaves those keys out.
  EXPECT_EQ(h.call("corvane.core.audio.set_profile", {{"name", "scheduler"}}),
            Json({{"soundId", "classic"}, {"volume", 0.5}}));
  EXPECT_EQ(h.sql("SELECT * FROM corvane_core_audio__profiles"),
            std::vector<Json>({{{"name", "scheduler"},
                                {"sound_id", "classic"},
                                {"volume", 0.5},
                                {"custom_data_url", nullptr},
                                {"custom_name", nullptr},
                                {"custom_start_offset", nullptr}}}));
  Json patch = {
      {"soundId", "bell"}, {"volume", 0.3}, {"customDataUrl", "data:audio/wav;base64,UklG"}, {"customName", "x.wav"}};
  h.call("corvane.core.audio.set_profile", {{"name", "pomodoro"}, {"patch", patch}});
  // Only the volume is sent, and the other three fields come back from the stored row. A patch is
  // thus merged into what is stored and does not replace it.
  EXPECT_EQ(h.call("corvane.core.audio.set_profile", {{"name", "pomodoro"}, {"patch", {{"volume", 0.8}}}}),
            Json({{"soundId", "bell"},
                  {"volume", 0.8},
                  {"customDataUrl", "data:audio/wav;base64,UklG"},
                  {"customName", "x.wav"}}));
  // Sorted by name and not by time of storing: "scheduler" was written first but is listed second.
  EXPECT_EQ(h.call("corvane.core.audio.list_profiles"), Json::array({"pomodoro", "scheduler"}));
  // Puts text where a number belongs, behind the module's back. The read has to answer the default
  // volume of 0.5 and not an error.
  h.exec("UPDATE corvane_core_audio__profiles SET volume = 'loud' WHERE name = 'scheduler'");
  EXPECT_EQ(h.call("corvane.core.audio.get_profile", {{"name", "scheduler"}}),
            Json({{"soundId", "classic"}, {"volume", 0.5}}));

  // A name of the wrong type, null params and an empty object all end in the same message, for
  // reading and for writing.
  for (const Json& params : {Json({{"name", 5}}), Json(nullptr), Json::object()}) {
    SCOPED_TRACE(params.dump());
    // Matched as a part, because the error that comes back over the bus can carry more text in
    // front.
    EXPECT_THAT(h.error_of("corvane.core.audio.get_profile", params), HasSubstr("invalid params: missing name"));
    EXPECT_THAT(h.error_of("corvane.core.audio.set_profile", params), HasSubstr("invalid params: missing name"));
  }
}

TEST(AudioModule, PlayAndPreviewOnlyAnnounceTheRequest) {
  ModuleHarness h({audio_factory()});
  // Playing makes no sound here: the module emits an event and answers at once. The params travel
  // on unchanged as the payload, so null stays null and a sound id is not looked up first.
  EXPECT_EQ(h.call("corvane.core.audio.play", Json(nullptr)), Json({{"requested", true}}));
  EXPECT_EQ(h.call("corvane.core.audio.preview", {{"sound_id", "bell"}}), Json({{"requested", true}}));
  auto events = h.events();
  // Stops the test if the count is wrong, before the elements are indexed. Both methods emit the
  // same event name, so only the payload tells them apart, in the order of the calls.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::string(kPlayRequestEvent), Json(nullptr)));
  EXPECT_EQ(events[1], std::make_pair(std::string(kPlayRequestEvent), Json({{"sound_id", "bell"}})));
  Json sounds = h.call("corvane.core.audio.list_sounds");
  ASSERT_EQ(sounds.size(), 5u);
  EXPECT_EQ(sounds[0], Json({{"id", "classic"}, {"label", "Classic"}, {"freq", 880.0}}));
  EXPECT_EQ(sounds[4]["freq"], 1760.0);
  EXPECT_THAT(h.error_of("corvane.core.audio.stop"), HasSubstr("method not found: corvane.core.audio.stop"));
}

// The module is built by hand, without the harness, so on_load never ran and it has no context.
// Even the fixed list of sounds, which is a valid method, is refused in that state.
TEST(AudioModule, BeforeLoadEveryRequestFails) {
  core::async::Runtime rt(1);
  AudioModule module;
  auto reply = rt.block_on(module.handle_request({"corvane.core.audio.list_sounds", "unknown", "1", Json::object()}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "internal error: audio ctx not initialized");
  rt.stop();
}

}  // namespace
