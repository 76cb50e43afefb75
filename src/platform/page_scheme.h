// How the page scheme turns a request path into asset keys, types the answer
// and adds the content-security policy to page documents. Pure functions, so
// the rules are testable without a web view.
#pragma once

#include "platform/desktop_app.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The asset keys to try for a request path, in order: the path itself, with
// ".html", with "/index.html", and "/index.html". The path is cut at "?" or
// "#", one trailing "/" is dropped and percent escapes are decoded (invalid
// UTF-8 becomes U+FFFD).
std::vector<std::string> request_candidates(std::string_view raw_path);

// Percent-decodes `text`: "%" and two hex digits become that byte, any other
// "%" stays; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The media type of a served file: the content's signature first (except for
// ".svg"), then the requested path's extension; unknown counts as HTML.
std::string media_type(std::string_view requested_path, std::string_view content);

// Puts a <meta http-equiv="Content-Security-Policy"> element at the start of
// the document's head (or at the start when it has none).
std::string with_content_security_policy(std::string html, std::string_view policy);

struct ServedAsset {
  std::string key;
  std::string media_type;
  std::string body;
};

// Resolves a request path against the asset table; nothing when not even the
// main page is there.
std::optional<ServedAsset> serve_page_request(std::string_view raw_path, const AssetLookup& lookup,
                                              std::string_view content_security_policy);

}  // namespace corvane::platform
