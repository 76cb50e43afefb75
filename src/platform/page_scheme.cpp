#include "platform/page_scheme.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

namespace corvane::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every byte sequence that is not well-formed UTF-8 by U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    if (len == 0) { out += kReplacement; ++i; continue; }
    std::size_t ok = 1;
    for (; ok < len && i + ok < in.size(); ++ok) {
      const auto c = static_cast<unsigned char>(in[i + ok]);
      const unsigned char l = ok == 1 ? lo : 0x80, h = ok == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (ok == len) { out.append(in.substr(i, len)); i += len; }
    else { out += kReplacement; i += ok; }  // a maximal bad prefix becomes one U+FFFD
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return sanitize_utf8(bytes);
}

std::vector<std::string> request_candidates(std::string_view raw_path) {
  std::string_view path = raw_path.substr(0, std::min(raw_path.find_first_of("?#"), raw_path.size()));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  else if (decoded.front() == '/') decoded.erase(0, 1);

  // Empty segments ("a//b") carry no meaning in a key.
  std::string key;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    if (end > start) key += "/" + decoded.substr(start, end - start);
    start = end + 1;
  }
  if (key.empty()) key = "/index.html";
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::string media_type(std::string_view requested_path, std::string_view content) {
  const std::string path = lower(requested_path.substr(0, std::min(requested_path.find_first_of("?#"), requested_path.size())));
  if (!ends_with(path, ".svg")) {
    if (content.starts_with("OggS")) return "audio/ogg";
    if (content.starts_with("wOFF") || content.starts_with("wOF2")) return "application/font-woff";
  }
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  return "text/html";
}

std::string with_content_security_policy(std::string html, std::string_view policy) {
  if (policy.empty()) return html;
  std::string escaped;
  for (char c : policy) {
    if (c == '"') escaped += "&quot;";
    else if (c == '&') escaped += "&amp;";
    else escaped += c;
  }
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  // The policy must come before any script or style element of the head.
  const std::string lowered = lower(html);
  std::size_t at = lowered.find("<head");
  if (at != std::string::npos) {
    const std::size_t close = lowered.find('>', at);
    at = close == std::string::npos ? std::string::npos : close + 1;
  }
  if (at == std::string::npos) {
    const std::size_t doctype = lowered.find("<!doctype");
    at = doctype == std::string::npos ? 0 : lowered.find('>', doctype) + 1;
  }
  html.insert(at, meta);
  return html;
}

std::optional<ServedAsset> serve_page_request(std::string_view raw_path, const AssetLookup& lookup,
                                              std::string_view content_security_policy) {
  const auto candidates = request_candidates(raw_path);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto body = lookup ? lookup(candidates[i]) : std::nullopt;
    if (!body) {
      if (i + 1 < candidates.size())
        spdlog::debug("[scheme] {} not found, trying {}", candidates[i], candidates[i + 1]);
      continue;
    }
    ServedAsset served{candidates[i], media_type(candidates[i], *body), std::move(*body)};
    if (served.media_type == "text/html")
      served.body = with_content_security_policy(std::move(served.body), content_security_policy);
    return served;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
