// The asset table: how a request path becomes a served file, what a damaged
// entry does, the script hashes, and the page files the build put into it.
#include "context/app_context.h"
#include "context/pack/asset_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

namespace ctx = corvane::context;
namespace pack = corvane::context::pack;

namespace {

// The context is built on the first call and then shared through a const reference, so the cost is
// paid once per process. Tests that need a damaged table build their own with PackedTable.
const ctx::AppContext& context() {
  static const ctx::AppContext c = ctx::build_app_context();
  return c;
}

// The embedded key whose file name has this stem and extension ("main", ".js").
std::string embedded_key(std::string_view stem, std::string_view ext) {
  // The added backslash escapes the first character of ext, so ext must begin with its dot; the
  // stem goes into the pattern as it is and must hold no regex characters. The eight-character
  // part may itself contain "-" and "_": "main" with ".js" accepts "/assets/main-AbC_12-x.js".
  const std::regex name("/assets/" + std::string(stem) + "-[A-Za-z0-9_-]{8}\\" + std::string(ext));
  std::vector<std::string> found;
  for (auto k : context().assets.keys())
    if (std::regex_match(std::string(k), name)) found.emplace_back(k);
  // Zero or several matches fail the calling test but do not stop it, because gtest's ASSERT
  // macros need a function that returns void. The caller goes on with an empty string or the first
  // match.
  EXPECT_EQ(found.size(), 1u) << stem << ext;
  return found.empty() ? std::string() : found.front();
}

// The span copies nothing, so the string must stay alive and unmodified for as long as the span,
// or a table built over it, is read.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The rows fix the order of the steps. Query and fragment are cut before percent-decoding, which
// is why "/%3F.html" keeps its question mark while "?w=calendar" goes. Bytes that are not UTF-8
// after decoding become U+FFFD, the three bytes EF BF BD. Empty and "." segments and a trailing
// slash drop out, a missing leading slash is added, and letter case is kept.
TEST(RequestKey, EdgeCases) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/widget.html?w=calendar", "/widget.html"},
      {"/assets/a.js#frag", "/assets/a.js"},
      {"/assets/a.js?x=1#frag", "/assets/a.js"},
      {"/assets/", "/assets"},
      {"/a%20b.css", "/a b.css"},
      {"/%77idget.html", "/widget.html"},
      {"/100%", "/100%"},  // a "%" without two hex digits passes through
      {"/%zz.js", "/%zz.js"},
      {"/%4", "/%4"},
      {"/%FF.js", "/\xEF\xBF\xBD.js"},  // not UTF-8 after decoding
      {"/%ED%95%9C.txt", "/\xED\x95\x9C.txt"},
      {"/%3F.html", "/?.html"},  // an escaped "?" is part of the name, not a query
      {"//widget.html", "/widget.html"},
      {"/assets//./x.js", "/assets/x.js"},
      {"/INDEX.HTML", "/INDEX.HTML"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx::request_key(c.path), c.key) << "path: " << c.path;
}

TEST(EmbeddedAssets, RequestPathsServeTheDocumentedFiles) {
  const std::string main_js = embedded_key("main", ".js");
  const std::string shared_js = embedded_key("design-tokens", ".js");
  const std::string widget_js = embedded_key("widget", ".js");
  const std::string main_css = embedded_key("main", ".css");
  const std::string dashboard_js = embedded_key("Dashboard", ".js");
  const std::string dashboard_css = embedded_key("Dashboard", ".css");
  const std::string icon = embedded_key("corvane-icon", ".svg");
  const std::string chime = embedded_key("chime", ".ogg");
  // Many slices of the font share this prefix, so embedded_key with its single match does not fit.
  // The loop keeps the last one it meets, which is enough as a sample.
  std::string font;
  for (auto k : context().assets.keys())
    if (k.starts_with("/assets/Pretendard-Regular.subset.") && k.ends_with(".woff2")) font = std::string(k);
  ASSERT_FALSE(font.empty());

  struct Case {
    std::string path;
    std::string served;
    std::string mime;
  };
  // Three ways lead to a file here: the exact key, the key with ".html" added ("/widget"), and the
  // main page for the rest. "/INDEX.HTML" takes the third way; it is not a match that ignores
  // case. "/assets/" becomes "/assets", which is no key either.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"widget.html", "/widget.html", "text/html"},
      {"/widget.html?w=pomodoro", "/widget.html", "text/html"},
      {"/widget", "/widget.html", "text/html"},
      {widget_js + "#part", widget_js, "text/javascript"},
      {main_js + "?v=2", main_js, "text/javascript"},
      {shared_js, shared_js, "text/javascript"},
      {main_css, main_css, "text/css"},
      {dashboard_js, dashboard_js, "text/javascript"},
      {dashboard_css, dashboard_css, "text/css"},
      {icon, icon, "image/svg+xml"},
      {chime, chime, "audio/ogg"},
      {font, font, "application/font-woff"},
      {"/no/such/file", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/%77idget.html", "/widget.html", "text/html"},
      // a missing script is answered with the main page, typed by the path asked for
      {"/assets/missing.js", "/index.html", "text/javascript"},
  };
  for (const auto& c : cases) {
    const auto served = context().lookup_asset(c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.served) << c.path;
    EXPECT_EQ(served->mime, c.mime) << c.path;
    // Comparing the bytes with a direct lookup shows that a fallback delivers the content of the
    // file it names, and not just the right name.
    EXPECT_EQ(served->bytes, context().assets.lookup(c.served).value()) << c.path;
  }
}

TEST(EmbeddedAssets, HoldsExactlyThePageFilesOfTheBuild) {
  std::map<std::string, int> kinds;
  for (auto k : context().assets.keys()) {
    const std::string key(k);
    if (key == "/index.html" || key == "/widget.html") {
      ++kinds["document"];
      continue;
    }
    ASSERT_TRUE(key.starts_with("/assets/")) << key;
    const auto dot = key.rfind('.');
    ++kinds[key.substr(dot)];
  }
  EXPECT_EQ(kinds["document"], 2);
  // The four scripts are main, design-tokens, widget and Dashboard; the style sheets are the same
  // names without widget. Adding or splitting a part in the page build changes these counts, and
  // with them the ones in ScriptsAndStyleSheetsSuitTheWebEngine.
  EXPECT_EQ(kinds[".js"], 4);
  EXPECT_EQ(kinds[".css"], 3);
  EXPECT_EQ(kinds[".svg"], 1);
  EXPECT_EQ(kinds[".ogg"], 6);
  EXPECT_GT(kinds[".woff2"], 400);
  EXPECT_GT(kinds[".woff"], 400);
  // The returned keys are not used; the calls count for the expectation inside embedded_key. Six
  // stems with one match each, together with the count of 6 above, leave no room for a seventh
  // sound.
  for (std::string_view sound : {"chime", "dawn", "bell", "dingdong", "ring", "ton"}) embedded_key(sound, ".ogg");
  embedded_key("design-tokens", ".css");
  embedded_key("Dashboard", ".js");
  embedded_key("Dashboard", ".css");
}

TEST(EmbeddedAssets, FontFilesBelowFourKibibytesTravelInline) {
  for (auto k : context().assets.keys()) {
    if (!k.ends_with(".woff") && !k.ends_with(".woff2")) continue;
    const auto bytes = context().assets.lookup(k);
    ASSERT_TRUE(bytes.has_value()) << k;
    EXPECT_GE(bytes->size(), 4096u) << k;
  }
  const std::regex inline_font("url\\(\"?data:(font/woff2?);base64,([A-Za-z0-9+/=]+)\"?\\)");
  for (const char* stem : {"design-tokens", "Dashboard"}) {
    const auto css = context().assets.lookup(embedded_key(stem, ".css")).value();
    int inline_sources = 0;
    for (std::sregex_iterator it(css.begin(), css.end(), inline_font), end; it != end; ++it) {
      ++inline_sources;
      // Four base64 characters stand for three bytes, with padding counted as data, so the result
      // can be up to 2 too high. A font of 4094 bytes takes 5460 characters and counts as 4095;
      // the added 3 leaves room for this rounding.
      EXPECT_LT((*it)[2].length() / 4 * 3, 4096 + 3u);
    }
    // Without this check the test would also pass if the pattern matched nothing, for example
    // after a change in how the build writes data URLs.
    EXPECT_GT(inline_sources, 0) << stem;
  }
}

namespace {
// The @font-face rules of a style sheet, each rule's text between its braces.
std::vector<std::string> font_faces(const std::string& css) {
  std::vector<std::string> faces;
  // The text of a rule ends at the first "}", so a value holding a brace would cut it short. For
  // "@font-face{a:b}" the braces are at 10 and 14, and substr(11, 3) yields "a:b".
  for (auto at = css.find("@font-face"); at != std::string::npos; at = css.find("@font-face", at + 1)) {
    const auto open = css.find('{', at);
    const auto close = css.find('}', open);
    faces.push_back(css.substr(open + 1, close - open - 1));
  }
  return faces;
}
}  // namespace

TEST(EmbeddedAssets, TheBaseFontComesInSlicesAndTheEditorFontsWithTheDashboard) {
  // Every face of the base font names the characters it holds, so a window
  // decodes only the slices of the characters it draws, at four weights.
  const auto shared = font_faces(context().assets.lookup(embedded_key("design-tokens", ".css")).value());
  std::map<std::string, int> slices_by_weight;
  for (const auto& face : shared) {
    // The searched text is the minified form, with no space after the colon and no quotes around
    // the family name. Another way of writing the style sheet would fail here with the fonts still
    // in place.
    ASSERT_NE(face.find("font-family:Pretendard"), std::string::npos) << face;
    EXPECT_NE(face.find("unicode-range:"), std::string::npos) << face;
    const std::regex weight("font-weight:(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(face, m, weight)) << face;
    ++slices_by_weight[m[1]];
  }
  // 92 published slices and the one with the characters they leave out.
  EXPECT_EQ(slices_by_weight, (std::map<std::string, int>{{"400", 93}, {"500", 93}, {"600", 93}, {"700", 93}}));
  // The style sheet the welcome screen waits for declares no face at all; the
  // editors' font choices come with the dashboard's part.
  EXPECT_TRUE(font_faces(context().assets.lookup(embedded_key("main", ".css")).value()).empty());
  const auto dashboard = context().assets.lookup(embedded_key("Dashboard", ".css")).value();
  for (std::string_view family : {"Nanum Myeongjo", "Gowun Dodum", "Gaegu"})
    EXPECT_NE(dashboard.find(std::string("font-family:") + std::string(family)), std::string::npos) << family;
}

namespace {
// "https://host[:port]" of a configured base URL as the page's build writes
// it into the policy (the host in lower case, no default port); "" for none.
std::string report_origin(std::string_view endpoint) {
  if (endpoint.empty()) return "";
  const auto path = endpoint.find('/', std::string_view("https://").size());
  std::string origin(endpoint.substr(0, path));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The colon is part of the test so that a longer port with the same ending stays: HOST:443/a
  // becomes host, while HOST:8443/a becomes host:8443.
  if (origin.ends_with(":443")) origin.resize(origin.size() - 4);
  return origin;
}
}  // namespace

// The checks search for exact text, so attribute order, quoting and the "./" prefixes are fixed
// here too. A change in how the build writes its tags fails this test even where a browser would
// see no difference.
TEST(EmbeddedAssets, DocumentsLoadOnlyTheProgramsOwnFiles) {
  struct Doc {
    std::string key;
    std::string lang;
    std::string entry;
    bool main_css;
  };
  const Doc docs[] = {
      {"/index.html", "en", embedded_key("main", ".js"), true},
      {"/widget.html", "ko", embedded_key("widget", ".js"), false},
  };
  const std::string shared_js = embedded_key("design-tokens", ".js").substr(1);
  const std::string shared_css = embedded_key("design-tokens", ".css").substr(1);
  const std::string main_css = embedded_key("main", ".css").substr(1);
  for (const auto& d : docs) {
    const std::string html = context().assets.lookup(d.key).value();
    EXPECT_NE(html.find("<html lang=\"" + d.lang + "\">"), std::string::npos) << d.key;
    EXPECT_NE(html.find("http-equiv=\"Content-Security-Policy\""), std::string::npos) << d.key;
    // The semicolon closes the directive in the searched text, so a further source after 'self',
    // such as 'unsafe-inline', fails the check. Fonts need "data:" as well because the small ones
    // are inlined.
    EXPECT_NE(html.find("script-src 'self';"), std::string::npos) << d.key;
    EXPECT_NE(html.find("font-src 'self' data:"), std::string::npos) << d.key;
    EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"." + d.entry + "\"></script>"), std::string::npos)
        << d.key;
    EXPECT_NE(html.find("<link rel=\"modulepreload\" crossorigin href=\"./" + shared_js + "\">"), std::string::npos);
    EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"./" + shared_css + "\">"), std::string::npos);
    EXPECT_EQ(html.find(main_css) != std::string::npos, d.main_css) << d.key;
    // The dashboard's part is loaded by the main script after the first
    // paint; a document naming it would hold that paint back for it.
    EXPECT_EQ(html.find("Dashboard-"), std::string::npos) << d.key;
    // No inline script: the policy would refuse it, and nothing may need it.
    const std::regex script_tag("<script[^>]*>");
    for (std::sregex_iterator it(html.begin(), html.end(), script_tag), end; it != end; ++it)
      EXPECT_NE(it->str().find(" src=\"./assets/"), std::string::npos) << it->str();
    EXPECT_EQ(html.find("http://"), std::string::npos) << d.key;
    // Connections go to the page's own files and, from the main page of a
    // build with a report endpoint, to that endpoint's origin alone.
    EXPECT_EQ(ctx::report_endpoint(), CORVANE_REPORT_ENDPOINT);
    const std::string origin = d.key == "/index.html" ? report_origin(CORVANE_REPORT_ENDPOINT) : "";
    const std::string connect = "connect-src 'self'" + (origin.empty() ? "" : " " + origin) + ";";
    EXPECT_NE(html.find(connect), std::string::npos) << d.key << " lacks " << connect;
    std::string rest = html;
    // Only the first occurrence is erased, so a second mention of the origin still fails the next
    // check, like any other absolute https address.
    if (!origin.empty()) rest.erase(rest.find(origin), origin.size());
    EXPECT_EQ(rest.find("https://"), std::string::npos) << d.key;
  }
}

TEST(EmbeddedAssets, ScriptHashesMatchTheScripts) {
  const auto& hashes = context().assets.script_hashes();
  std::vector<std::string> scripts;
  for (auto k : context().assets.keys())
    if (k.ends_with(".js")) scripts.emplace_back(k);
  // Position ties a hash to its script: hashes[i] belongs to the i-th script key in byte order.
  // Sorting reproduces that order without relying on the order of keys().
  std::sort(scripts.begin(), scripts.end());
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(hashes[i].kind, ctx::CspSource::Kind::Script);
    // A policy source for SHA-256 is 'sha256-...' with its quotes: 8 characters up to the hyphen,
    // 44 of base64 for the 32 bytes, and the closing quote make 53.
    EXPECT_EQ(hashes[i].text.size(), 53u);
    EXPECT_EQ(hashes[i].text, pack::script_hash_source(context().assets.lookup(scripts[i]).value())) << scripts[i];
  }
  const auto for_page = context().assets.script_hashes_for("/index.html");
  ASSERT_EQ(for_page.size(), hashes.size());
  EXPECT_EQ(for_page.front().text, hashes.front().text);
}

TEST(EmbeddedAssets, TwoLookupsGiveEqualSeparateBuffers) {
  auto a = context().assets.lookup("/index.html");
  auto b = context().assets.lookup("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The unchanged second buffer and a fresh third lookup show that callers own their copies and
  // cannot alter the table or each other's text through them.
  a->assign("changed");
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*b, context().assets.lookup("/index.html").value());
}

TEST(Digest, KnownVectors) {
  struct Case {
    std::string in;
    std::string sha256_b64;
  };
  // The lengths sit at the edges of the 64-byte block. SHA-256 adds one marker byte and an 8-byte
  // length: 55 + 1 + 8 = 64 fills one block exactly, 56 spills into a second, and 64 needs a whole
  // block of padding after its data.
  const Case cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {std::string(55, 'a'), "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},  // padding fits one block
      {std::string(56, 'a'), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o="},  // padding needs a second
      {std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
      {std::string(1000, 'x'), "RPg1RJSlugO6F5Ko0+nFNMR6kYGYD956P0SwbvKufH8="},
  };
  for (const auto& c : cases) EXPECT_EQ(pack::base64(pack::sha256(c.in)), c.sha256_b64) << c.in.size();
  EXPECT_EQ(pack::base64("f"), "Zg==");
  EXPECT_EQ(pack::base64("fo"), "Zm8=");
  EXPECT_EQ(pack::base64("foo"), "Zm9v");
}

// A small table made by the packer, with entries damaged on purpose.
class PackedTable : public ::testing::Test {
 protected:
  // Contents go into pack_table already compressed, which lets a test store damaged bytes in place
  // of a valid stream. This helper makes the valid ones.
  static std::string good(std::string_view text) { return pack::brotli_compress(text, 5); }

  std::string blob_of(std::vector<pack::StoredEntry> entries, std::vector<ctx::CspSource> hashes = {}) {
    blobs_.push_back(pack::pack_table(entries, hashes));
    return blobs_.back();
  }
  ctx::AssetTable table_of(std::vector<pack::StoredEntry> entries, std::vector<ctx::CspSource> hashes = {}) {
    blobs_.push_back(pack::pack_table(entries, hashes));
    return ctx::AssetTable::from_blob(bytes_of(blobs_.back()));
  }
  // gtest makes a new fixture object for each test and destroys it after the body, so the blobs
  // outlive the tables that the body holds.
  std::vector<std::string> blobs_;  // the tables read their blobs in place
};

TEST_F(PackedTable, DamagedEntryBehavesAsAbsent) {
  const std::string script = std::string(20000, 'a') + "console.log('corvane');";
  std::string cut = good(script);
  cut.resize(cut.size() / 2);
  std::string flipped = good(script);
  flipped[flipped.size() / 2] ^= 0x5A;
  // A complete stream with two bytes after it: the entry still counts as damaged, because the
  // stream must end exactly where the entry does.
  std::string trailing = good("body{}") + "xx";

  const auto table = table_of({
      {"/index.html", good("<main page>")},
      {"/widget.html", good("<widget page>")},
      {"/assets/cut.js", cut},
      {"/assets/garbage.js", "\xFF\xFF\xFF\xFF not a stream"},
      {"/assets/trailing.css", trailing},
      {"/assets/empty.css", ""},
      {"/assets/ok.js", good(script)},
  });
  struct Case {
    std::string path;
    std::string served;
  };
  const Case cases[] = {
      {"/assets/cut.js", "/index.html"},       {"/assets/garbage.js", "/index.html"},
      {"/assets/trailing.css", "/index.html"}, {"/assets/empty.css", "/index.html"},
      {"/assets/ok.js", "/assets/ok.js"},      {"/widget", "/widget.html"},
  };
  for (const auto& c : cases) {
    const auto served = table.serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.served) << c.path;
  }
  for (std::string_view damaged :
       {"/assets/cut.js", "/assets/garbage.js", "/assets/trailing.css", "/assets/empty.css"}) {
    // contains answers for the key alone and stays true for a damaged entry. Code that must know
    // whether the content can be read has to call lookup.
    EXPECT_TRUE(table.contains(damaged)) << damaged;
    EXPECT_FALSE(table.lookup(damaged).has_value()) << damaged;
  }
  EXPECT_EQ(table.lookup("/assets/ok.js").value(), script);
}

TEST_F(PackedTable, NothingIsServedWhenTheMainPageIsDamaged) {
  std::string broken = good("<main page>");
  // Losing one byte is enough to make the stream incomplete. The main page is the last fallback,
  // so damage to it empties "/" and unknown paths alike, while an intact page under its own key
  // still loads.
  broken.pop_back();
  const auto table = table_of({{"/index.html", broken}, {"/widget.html", good("<widget page>")}});
  EXPECT_FALSE(table.serve("/").has_value());
  EXPECT_FALSE(table.serve("/nothing").has_value());
  EXPECT_EQ(table.serve("/widget.html?w=calendar").value().bytes, "<widget page>");
}

TEST_F(PackedTable, ExactCaseSensitiveMatchOverManyKeys) {
  std::vector<pack::StoredEntry> entries;
  // Keys are added in numeric order, which differs from byte order: "f-10" sorts before "f-2".
  // Each must be found however the packer arranges them.
  for (int i = 0; i < 900; ++i)
    entries.push_back({"/assets/f-" + std::to_string(i) + ".woff2", good(std::to_string(i))});
  const auto table = table_of(entries);
  ASSERT_EQ(table.size(), 900u);
  for (int i = 0; i < 900; ++i)
    ASSERT_EQ(table.lookup("/assets/f-" + std::to_string(i) + ".woff2").value(), std::to_string(i));
  // lookup does not normalise: the key without its leading slash misses, though request_key would
  // add it. The number 900 is one past the last key.
  for (std::string_view miss :
       {"/assets/F-1.woff2", "/assets/f-1.woff", "assets/f-1.woff2", "/assets/f-1.woff2 ", "/assets/f-900.woff2", ""})
    EXPECT_FALSE(table.lookup(miss).has_value()) << miss;
}

TEST_F(PackedTable, ChangedScriptChangesItsHash) {
  const auto a = pack::script_hash_source("export const a = 1;");
  const auto b = pack::script_hash_source("export const a = 2;");
  EXPECT_NE(a, b);
  // The packer stores the hashes it is given and does not derive them from the entries: this table
  // holds no script, yet it returns a.
  const auto table = table_of({{"/index.html", good("x")}}, {{ctx::CspSource::Kind::Script, a}});
  ASSERT_EQ(table.script_hashes().size(), 1u);
  EXPECT_EQ(table.script_hashes()[0].text, a);
}

TEST_F(PackedTable, MalformedBlobGivesAnEmptyTable) {
  const std::string blob = blob_of({{"/index.html", good("x")}, {"/widget.html", good("y")}});
  std::vector<std::string> bad = {"", "CVASSET1", blob.substr(0, 40), "XVASSET1" + blob.substr(8)};
  // Magic and length stay right here, so it takes a bounds check on the entry to reject the blob.
  // One bad offset empties the whole table, while a damaged stream costs only its own entry.
  std::string far = blob;
  far[32 + 8 + 8] = '\xFF';  // an entry's key offset points past the end
  far[32 + 8 + 9] = '\xFF';
  far[32 + 8 + 10] = '\xFF';
  bad.push_back(far);
  for (const auto& b : bad) {
    const auto table = ctx::AssetTable::from_blob(bytes_of(b));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.serve("/").has_value());
  }
  EXPECT_EQ(ctx::AssetTable::from_blob(bytes_of(blob)).serve("/").value().bytes, "x");
}

TEST(MediaType, SignatureBeforeExtension) {
  struct Case {
    std::string_view key;
    std::string_view content;
    std::string_view mime;
  };
  // The rows show the order: ".svg" by name, then the content's first bytes, then other
  // extensions, and "text/html" for whatever is left. In the first row the view is made from a C
  // string and stops at the zero byte, so it holds just "OggS"; four bytes are enough for a match.
  const Case cases[] = {
      {"/a.ogg", "OggS\0\x02", "audio/ogg"},
      {"/a.bin", "OggS....", "audio/ogg"},
      {"/a.woff2", "wOF2....", "application/font-woff"},
      {"/a.woff", "wOFF....", "application/font-woff"},
      {"/a.svg", "OggS....", "image/svg+xml"},  // ".svg" is typed by its name alone
      {"/a.js", "export {}", "text/javascript"},
      {"/a.css", "body{}", "text/css"},
      {"/a.html", "<!doctype html>", "text/html"},
      {"/a.unknown", "plain", "text/html"},
      {"/widget", "<!doctype html>", "text/html"},
      {"/a.JS", "x", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx::media_type_for(c.key, c.content), c.mime) << c.key;
}

// The pages run on Chromium 102: what the build emits must not rely on later
// script or style features, since nothing polyfills them.
TEST(EmbeddedAssets, ScriptsAndStyleSheetsSuitTheWebEngine) {
  const std::string_view script_features[] = {".toSorted(",      ".toReversed(", ".toSpliced(",
                                              "Object.groupBy(", "Map.groupBy(", "Promise.withResolvers(",
                                              ".isWellFormed("};
  const std::string_view style_features[] = {"oklch(",     "oklab(", "color-mix(", ":has(",
                                             "@container", "@scope", "light-dark("};
  int scripts = 0, sheets = 0;
  for (auto k : context().assets.keys()) {
    const bool js = k.ends_with(".js"), css = k.ends_with(".css");
    if (!js && !css) continue;
    const std::string text = context().assets.lookup(k).value();
    // Both arms need one type, and std::span of an array carries the length in its type. The lists
    // have seven entries each; adding to one alone no longer compiles unless the spans get a
    // dynamic extent.
    for (auto f : js ? std::span(script_features) : std::span(style_features))
      EXPECT_EQ(text.find(f), std::string::npos) << k << " uses " << f;
    // The "&" must follow "{" or ";" and come before a space or a selector character, as in
    // "a{color:red;&:hover". A query such as "?a=1&b=2" inside a URL does not match.
    if (css) {
      // nesting: a selector that begins with "&" inside a rule
      EXPECT_FALSE(std::regex_search(text, std::regex("[{;]\\s*&[\\s.:#\\[>+~]"))) << k << " uses CSS nesting";
      ++sheets;
    } else {
      ++scripts;
    }
  }
  EXPECT_EQ(scripts, 4);
  EXPECT_EQ(sheets, 3);
}
