#include "diagnostics/scrub.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <wctype.h>

namespace corvane::diagnostics {
namespace {

struct Char {
  char32_t cp;
  std::size_t begin;  // byte offset in the input
  std::size_t end;
};

// Decodes UTF-8; an invalid or truncated sequence yields U+FFFD for its first
// byte only, so every input byte is accounted for exactly once.
std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
      }
    }
    if (!ok) {
      out.push_back({U'\uFFFD', i, i + 1});
      ++i;
      continue;
    }
    out.push_back({cp, i, i + len});
    i += len;
  }
  return out;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Letters and digits of any script.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

constexpr std::array<std::u32string_view, 3> kHomePrefixes = {U"c:\\users\\", U"/home/", U"/users/"};
constexpr std::size_t kLookAhead = 16;
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxQuoted = 40;

// Full Unicode lower-casing maps only ASCII capitals (besides characters whose
// lower case holds no letter of the prefixes) onto the prefixes' letters, so
// comparing the ASCII-lowered characters is the same test.
std::size_t home_prefix_length(const std::vector<Char>& cs, std::size_t i) {
  for (auto prefix : kHomePrefixes) {
    if (prefix.size() > kLookAhead || i + prefix.size() > cs.size()) continue;
    bool match = true;
    for (std::size_t k = 0; k < prefix.size() && match; ++k) {
      match = ascii_lower(cs[i + k].cp) == prefix[k];
    }
    if (match) return prefix.size();
  }
  return 0;
}

// A byte that can belong to a file name next to a folder's own name: a
// folder found right after or before one of them is part of a longer name.
bool name_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '_' || c == '-' || c == '~' || c == '+';
}

// Whether a path may end at byte k: the end of the text, a separator, or a
// byte no name holds. Full stops count as the end of a sentence unless a name
// goes on after them ("/root." ends, "/root.bak" does not).
bool path_ends_at(std::string_view t, std::size_t k) {
  while (k < t.size() && t[k] == '.') ++k;
  return k == t.size() || !name_byte(static_cast<unsigned char>(t[k]));
}

bool path_starts_at(std::string_view t, std::size_t k) {
  return k == 0 || t[k - 1] == '/' || !name_byte(static_cast<unsigned char>(t[k - 1]));
}

// The folders found as whole paths become "<home>", the longest tried first,
// so a folder below another is replaced as a whole.
std::string mask_own_folders(std::string_view text, std::span<const std::string> own) {
  std::vector<std::string_view> folders;
  for (const std::string& f : own) {
    if (f.size() > 1 && f.front() == '/') folders.emplace_back(f);
  }
  if (folders.empty()) return std::string(text);
  std::stable_sort(folders.begin(), folders.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '/' && path_starts_at(text, i)) {
      const auto found = std::find_if(folders.begin(), folders.end(), [&](std::string_view f) {
        return text.substr(i).starts_with(f) && path_ends_at(text, i + f.size());
      });
      if (found != folders.end()) {
        out += "<home>";
        i += found->size();
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// A name's own character: a name found right after or before one is part of
// a longer word.
bool word_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

// The end (a character position) of the name of `names` that stands at
// character i as a whole word, or 0 when none does. A name between "<" and
// ">" is a placeholder the folders' pass wrote (or markup), not the account.
std::size_t own_name_end(std::string_view text, const std::vector<Char>& cs, std::size_t i,
                         std::span<const std::string> names) {
  if (names.empty() || (i > 0 && word_char(cs[i - 1].cp))) return 0;
  const std::size_t n = cs.size();
  for (const std::string& name : names) {
    const std::size_t begin = cs[i].begin;
    if (name.empty() || text.size() - begin < name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      same =
          ascii_lower(static_cast<unsigned char>(text[begin + k])) == ascii_lower(static_cast<unsigned char>(name[k]));
    }
    if (!same) continue;
    std::size_t j = i;
    while (j < n && cs[j].begin < begin + name.size()) ++j;
    if (j < n && cs[j].begin != begin + name.size()) continue;  // ends inside a character
    if (j < n && word_char(cs[j].cp)) continue;
    if (i > 0 && cs[i - 1].cp == U'<' && j < n && cs[j].cp == U'>') continue;
    return j;
  }
  return 0;
}

void add_folder(std::vector<std::string>& folders, const char* value) {
  if (value == nullptr || value[0] != '/') return;
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return;
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

}  // namespace

std::vector<std::string> running_user_folders() {
  std::vector<std::string> folders;
  add_folder(folders, std::getenv("HOME"));
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    add_folder(folders, found->pw_dir);
  }
  for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    add_folder(folders, std::getenv(variable));
  }
  // Paths the program resolved (a database opened, a file's real path) name
  // the folder its links lead to, not the one the environment gives.
  const std::size_t given = folders.size();
  for (std::size_t k = 0; k < given; ++k) {
    std::error_code ec;
    const std::string resolved = std::filesystem::canonical(folders[k], ec).string();
    if (!ec) add_folder(folders, resolved.c_str());
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return folders;
}

std::vector<std::string> running_user_names() {
  std::vector<std::string> names;
  auto add = [&](const char* value) {
    if (value == nullptr || value[0] == '\0') return;
    if (std::find(names.begin(), names.end(), value) == names.end()) names.emplace_back(value);
  };
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    add(found->pw_name);
  }
  add(std::getenv("USER"));
  add(std::getenv("LOGNAME"));
  return names;
}

const std::vector<std::string>& own_folders() {
  static const std::vector<std::string> folders = running_user_folders();
  return folders;
}

const std::vector<std::string>& own_names() {
  static const std::vector<std::string> names = running_user_names();
  return names;
}

std::string scrub(std::string_view text) { return scrub(text, own_folders(), own_names()); }

// Every rule looks at most a fixed stretch ahead or uses a table made in one
// pass, so the whole scrub is linear in the text's length: building a report
// over a long log tail never stalls the window.
std::string scrub(std::string_view original, std::span<const std::string> own_folders,
                  std::span<const std::string> own_names) {
  const std::string masked = mask_own_folders(original, own_folders);
  const std::string_view text = masked;
  const std::vector<Char> cs = decode(text);
  const std::size_t n = cs.size();
  std::string out;
  out.reserve(text.size());
  auto copy = [&](std::size_t from, std::size_t to) {  // characters [from, to)
    if (from < to) out.append(text.substr(cs[from].begin, cs[to - 1].end - cs[from].begin));
  };

  // blanks[k]: white-space characters before position k.
  std::vector<std::uint32_t> blanks(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) blanks[k + 1] = blanks[k] + (is_white_space(cs[k].cp) ? 1 : 0);
  // next_at[k]: the first at sign at or after k (n when none).
  std::vector<std::size_t> next_at(n + 1, n);
  for (std::size_t k = n; k-- > 0;) next_at[k] = cs[k].cp == U'@' ? k : next_at[k + 1];
  // closing[k]: where a quoted text whose inside starts at k ends (n when it
  // never does); a backslash skips the character after it.
  std::vector<std::size_t> closing(n + 2, n);
  for (std::size_t k = n; k-- > 0;) {
    if (cs[k].cp == U'\\') {
      closing[k] = k + 2 <= n ? closing[k + 2] : n;
    } else if (cs[k].cp == U'"') {
      closing[k] = k;
    } else {
      closing[k] = closing[k + 1];
    }
  }
  // The masked end of the address around one at sign (0 when none); the same
  // at sign is met from up to 64 positions, so its domain is looked at once.
  std::size_t domain_at = n, domain_end = 0;
  auto domain_after = [&](std::size_t at) {
    if (at == domain_at) return domain_end;
    std::size_t end = at + 1;
    while (end < n && (is_alphanumeric(cs[end].cp) || cs[end].cp == U'-' || cs[end].cp == U'.' || cs[end].cp == U'_')) {
      ++end;
    }
    while (end > at + 1 && cs[end - 1].cp == U'.') --end;
    bool dotted = false;
    for (std::size_t k = at + 1; k < end && !dotted; ++k) dotted = cs[k].cp == U'.';
    domain_at = at;
    domain_end = end > at + 1 && dotted ? end : 0;
    return domain_end;
  };

  std::size_t i = 0;
  while (i < n) {
    // 1. Home folder: the prefix and the user name up to the next separator.
    if (std::size_t j = home_prefix_length(cs, i); j != 0) {
      std::size_t end = i + j;
      while (end < n && cs[end].cp != U'/' && cs[end].cp != U'\\') ++end;
      out += "<home>";
      i = end;
      continue;
    }

    // 2. E-mail address: the first at sign, within reach, after a local part
    // without white space.
    if (const std::size_t at = next_at[i];
        at < n && at > i && at - i <= kMaxLocalPart && at + 1 < n && blanks[at] == blanks[i]) {
      if (const std::size_t end = domain_after(at); end != 0) {
        out += "<email>";
        i = end;
        continue;
      }
    }

    // The account name, where no home prefix or address took it in.
    if (const std::size_t end = own_name_end(text, cs, i, own_names); end != 0) {
      out += "<user>";
      i = end;
      continue;
    }

    // 3. Long quoted text.
    if (cs[i].cp == U'"' && i + 1 < n) {
      const std::size_t close = closing[i + 1];
      if (close < n && close - (i + 1) > kMaxQuoted) {
        out += "\"<redacted " + std::to_string(close - (i + 1)) + " chars>\"";
        i = close + 1;
        continue;
      }
    }

    // 4. Anything else is copied.
    copy(i, i + 1);
    ++i;
  }
  return out;
}

}  // namespace corvane::diagnostics
