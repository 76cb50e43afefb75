// CORVANE's built-in application context: identity, window list, security
// settings, the embedded page files and the resolved command permissions.
// Made once per process by build_app_context() from constant data only; after
// that it is read from any thread and never changed.
#pragma once

#include "context/asset_table.h"
#include "context/permissions.h"
#include "context/window_list.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build part, empty when none

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

enum class BridgePattern { Plain };

struct SecuritySettings {
  // No policy from the desktop layer's configuration; the page documents
  // carry their own (see page/index.html).
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool keep_documents_unmodified = false;
  bool file_asset_scheme = false;  // no file from the disk is served to pages
  std::vector<std::string> file_asset_scope;
  BridgePattern bridge_pattern = BridgePattern::Plain;
  std::vector<std::string> capabilities;  // none: the permissions come resolved
  std::map<std::string, std::string> extra_headers;
};

struct BuildSettings {
  std::string frontend_dist = "../dist";           // relative to the native project
  std::string dev_url = "http://localhost:5173/";  // development runs only
};

struct PackagingSettings {
  std::vector<std::string> icons;
  bool fixed_web_runtime = false;  // the system's web engine serves
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A raw picture: rows from the top, 8-bit RGBA.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  // identity
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names data folders, profile and single-instance objects

  // application section
  std::vector<WindowEntry> windows;
  SecuritySettings security;
  bool global_script_object = false;  // the pages carry their own client code
  bool private_system_api = false;
  bool desktop_app_id = false;

  BuildSettings build;
  PackagingSettings packaging;
  std::map<std::string, std::string> plugin_settings;  // empty: no plugin is configured here

  PackageInfo package;
  RgbaImage default_window_icon;
  AssetTable assets;
  PermissionTables permissions;

  // The window entry with this label, or nullptr.
  const WindowEntry* window(std::string_view label) const;

  // A page request path answered from the embedded assets, decoded, with its
  // media type; nothing only when even the main page cannot be served.
  std::optional<ServedAsset> lookup_asset(std::string_view request_path) const { return assets.serve(request_path); }

  // Whether the window with this label may call this invoke name; a refusal
  // carries the text "Command <name> not allowed by ACL".
  std::expected<void, std::string> check_permission(std::string_view window_label, std::string_view invoke_name) const {
    return permissions.check(window_label, invoke_name);
  }
};

// Pure construction from data compiled into the executable.
AppContext build_app_context();

// The application identifier this build was configured with.
std::string_view app_identifier();

// The base https:// URL of the report service the embedded page files were
// built for, or "" when they send no reports.
std::string_view report_endpoint();

}  // namespace corvane::context
