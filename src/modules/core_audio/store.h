// The sound module's profiles table and the profile record.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"

namespace corvane::modules::core_audio {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kProfilesTable = "profiles";

struct AudioProfile {
  std::string sound_id = "classic";
  double volume = 0.5;
  std::optional<std::string> custom_data_url;
  std::optional<std::string> custom_name;
  std::optional<double> custom_start_offset;

  // soundId and volume always; the optional members only when set.
  Json to_json() const;
  // A row of the get query; each column falls back on its own.
  static AudioProfile from_row(const Json& row);
  // The page's patch: see the sound module's set_profile. Never fails.
  void apply_patch(const Json& patch);

  bool operator==(const AudioProfile&) const = default;
};

struct BuiltinSound {
  const char* id;
  const char* label;
  float freq;
};

inline constexpr std::array<BuiltinSound, 5> BUILTIN_SOUNDS = {{
    {"classic", "Classic", 880.0f},
    {"soft", "Soft", 660.0f},
    {"beep", "Beep", 1000.0f},
    {"bell", "Bell", 1320.0f},
    {"chime", "Chime", 1760.0f},
}};

std::vector<core::TableSchema> audio_table_schemas();

namespace store {

// The stored profile of `name`, or the defaults when there is no row.
asio::awaitable<Result<AudioProfile>> get_profile(const core::ModuleQiv& qiv, std::string name);
asio::awaitable<Result<std::vector<std::string>>> list_profiles(const core::ModuleQiv& qiv);
asio::awaitable<Result<void>> save_profile(const core::ModuleQiv& qiv, std::string name, const AudioProfile& profile);

}  // namespace store

}  // namespace corvane::modules::core_audio
