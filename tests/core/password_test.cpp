// Argon2 password hashes in PHC form: the bounded reader, new hashes, checks
// under the recorded parameters, plaintext from older data, and the import rule.
#include <argon2.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/password/phc.h"

namespace {

namespace pw = corvane::core::password;

// A hash made by the Argon2 library itself with the given parameters.
std::string library_hash(const std::string& password, argon2_type type, std::uint32_t version, std::uint32_t t,
                         std::uint32_t m, std::uint32_t p) {
  // The salt is fixed, so the same arguments give the same string on each run. Its 16 bytes encode
  // to 22 base64 characters without padding.
  const std::string salt = "sixteen-byte-slt";
  // The length depends on the decimal width of the costs as well as on the salt and hash sizes, so
  // it is asked for with the same values that are hashed. It counts the closing NUL.
  std::string out(argon2_encodedlen(t, m, p, salt.size(), 32, type), '\0');
  // The null pointer stands in the place of the raw hash buffer: only the encoded text is wanted.
  const int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr, 32,
                             out.data(), out.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK);
  // Cuts the string at the NUL. Callers index from the end and compare whole strings, so a
  // trailing zero byte would spoil both.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// 16 salt bytes and 32 hash bytes, both in canonical unpadded base64.
constexpr const char* kSalt = "c2l4dGVlbi1ieXRlLXNsdA";
constexpr const char* kHash = "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE";

// The head brings its own leading dollar and, where wanted, the version field, so a case can break
// one field and leave the others good.
std::string phc(const std::string& head, const std::string& costs, const std::string& salt = kSalt,
                const std::string& hash = kHash) {
  return head + "$" + costs + "$" + salt + "$" + hash;
}

TEST(PhcParser, ReadsTheFieldsOfGoodStrings) {
  auto id = pw::parse_phc(phc("$argon2id$v=19", "m=19456,t=2,p=1"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->variant, pw::Variant::Argon2id);
  // The text holds the version in decimal, so "v=19" is read as 0x13.
  EXPECT_EQ(id->version, 0x13u);
  EXPECT_EQ(id->memory_kib, 19456u);
  EXPECT_EQ(id->passes, 2u);
  EXPECT_EQ(id->lanes, 1u);
  EXPECT_EQ(id->salt.size(), 16u);
  EXPECT_EQ(id->hash.size(), 32u);

  // Without a version field the string counts as version 16 (0x10), the form written before the
  // field existed.
  auto old = pw::parse_phc(phc("$argon2i", "m=4096,t=3,p=2"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->variant, pw::Variant::Argon2i);
  EXPECT_EQ(old->version, 0x10u);

  // All three costs sit exactly on their upper bounds, which are inclusive: 262144 KiB, 16 passes
  // and 8 lanes. The refusals below start one step higher, at 262145, 17 and 9.
  auto d = pw::parse_phc(phc("$argon2d$v=16", "m=262144,t=16,p=8"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->variant, pw::Variant::Argon2d);
  EXPECT_EQ(d->memory_kib, pw::kMaxMemoryKiB);
}

TEST(PhcParser, RefusesMissingMalformedAndCostlyFields) {
  const std::string good_head = "$argon2id$v=19";
  const std::string good_costs = "m=19456,t=2,p=1";
  // Each entry departs from the good string in one respect, so a refusal points at one rule.
  // Memory must be at least 8 KiB per lane: 2 lanes need 16, so m=15 fails. In the 22-character
  // salt, the last two characters carry 12 bits for one byte, and the 4 spare bits must be zero;
  // ending in B instead of A sets one of them. Adding "AAA" makes 25 characters, which leaves a
  // single one over after groups of four, and no byte count encodes to that. 88 characters decode
  // to 66 bytes, too many for salt or hash.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"the bare prefix", "$argon2"},
      {"no leading dollar", phc("argon2id$v=19", good_costs)},
      {"unknown variant", phc("$argon2x$v=19", good_costs)},
      {"other algorithm", phc("$scrypt$v=19", good_costs)},
      {"no costs", good_head + "$" + kSalt + "$" + kHash},
      {"no salt", good_head + "$" + good_costs + "$" + kHash},
      {"no hash", good_head + "$" + good_costs + "$" + kSalt},
      {"empty hash", phc(good_head, good_costs, kSalt, "")},
      {"trailing field", phc(good_head, good_costs) + "$"},
      {"unknown version", phc("$argon2id$v=20", good_costs)},
      {"version with leading zero", phc("$argon2id$v=019", good_costs)},
      {"costs out of order", phc(good_head, "t=2,m=19456,p=1")},
      {"missing lanes", phc(good_head, "m=19456,t=2")},
      {"extra parameter", phc(good_head, "m=19456,t=2,p=1,keyid=a")},
      {"signed cost", phc(good_head, "m=+19456,t=2,p=1")},
      {"leading zero cost", phc(good_head, "m=019456,t=2,p=1")},
      {"empty cost", phc(good_head, "m=,t=2,p=1")},
      {"cost with blank", phc(good_head, "m=19456, t=2,p=1")},
      {"memory over the bound", phc(good_head, "m=262145,t=2,p=1")},
      {"memory of gigabytes", phc(good_head, "m=4294967295,t=2,p=1")},
      {"memory beyond 32 bits", phc(good_head, "m=99999999999,t=2,p=1")},
      {"passes over the bound", phc(good_head, "m=19456,t=17,p=1")},
      {"lanes over the bound", phc(good_head, "m=19456,t=2,p=9")},
      {"no passes", phc(good_head, "m=19456,t=0,p=1")},
      {"no lanes", phc(good_head, "m=19456,t=2,p=0")},
      {"memory below 8 per lane", phc(good_head, "m=15,t=2,p=2")},
      {"padded salt", phc(good_head, good_costs, std::string(kSalt) + "==")},
      {"salt outside the alphabet", phc(good_head, good_costs, "c2l4dGVlbi1ieXRlLXNsd-")},
      {"salt with stray bits", phc(good_head, good_costs, "c2l4dGVlbi1ieXRlLXNsdB")},
      {"salt of impossible length", phc(good_head, good_costs, std::string(kSalt) + "AAA")},
      {"salt too short", phc(good_head, good_costs, "c2hvcnQ")},
      {"salt too long", phc(good_head, good_costs, std::string(88, 'A'))},
      {"hash too long", phc(good_head, good_costs, kSalt, std::string(88, 'A'))},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(pw::parse_phc(text)) << what << ": " << text;
}

TEST(PasswordHash, NewHashesTakeTheFixedFormWithAFreshSalt) {
  auto a = pw::hash_password("correct horse");
  auto b = pw::hash_password("correct horse");
  ASSERT_TRUE(a && b);
  // regex_match must cover the whole string, so extra text at either end fails too. 22 and 43
  // characters are 16 salt bytes and 32 hash bytes without padding.
  const std::regex form(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  // The same password gives different strings because the salts differ, so a password can be
  // checked only through verify_phc and not by hashing again and comparing.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(pw::verify_phc(*a, "correct horse"));
  EXPECT_TRUE(pw::verify_phc(*b, "correct horse"));
  // The password is taken byte for byte: a trailing blank is not trimmed away.
  EXPECT_FALSE(pw::verify_phc(*a, "correct horse "));
  EXPECT_FALSE(pw::verify_phc(*a, ""));

  // An empty password is hashed like others and does not count as a failure.
  auto empty = pw::hash_password("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(pw::verify_phc(*empty, ""));
  auto korean = pw::hash_password("일기장");
  ASSERT_TRUE(korean);
  EXPECT_TRUE(pw::verify_phc(*korean, "일기장"));
}

TEST(PasswordHash, ChecksUseTheParametersRecordedInTheString) {
  // Variant, passes, memory and lanes all differ from what hash_password writes (Argon2id, t=2,
  // m=19456, p=1), so this check can pass only with the values read from the string.
  const std::string other = library_hash("older", Argon2_i, ARGON2_VERSION_13, 3, 4096, 2);
  EXPECT_TRUE(pw::verify_phc(other, "older"));
  EXPECT_FALSE(pw::verify_phc(other, "Older"));

  // Version 16 strings may leave the version field out.
  std::string v16 = library_hash("oldest", Argon2_d, ARGON2_VERSION_10, 1, 64, 1);
  // Guards the next line, since erase throws when the position is npos. The 5 is the length of
  // "$v=16".
  ASSERT_NE(v16.find("$v=16"), std::string::npos);
  v16.erase(v16.find("$v=16"), 5);
  EXPECT_TRUE(pw::verify_phc(v16, "oldest"));

  // A flipped output byte no longer matches.
  std::string tampered = library_hash("older", Argon2_id, ARGON2_VERSION_13, 1, 64, 1);
  // The last of the 43 hash characters has two spare bits, and changing it could make the base64
  // invalid, so that the parser refuses the string. The one before it carries only hash bits: the
  // string still parses and the comparison itself must fail. Choosing between A and B ensures a
  // real change.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(pw::verify_phc(tampered, "older"));
}

TEST(PasswordHash, StoredValuesAreHashesOrOlderPlaintext) {
  struct Case {
    const char* stored;
    const char* given;
    bool matches;
    bool legacy;
  };
  // The first seven bytes decide. A value starting with "$argon2" is never compared as plaintext,
  // even when the given password is the same text; otherwise a damaged hash would serve as its own
  // password. The last case has that prefix but a memory cost over the bound, so it matches
  // nothing and is not legacy.
  const Case cases[] = {
      {"secret", "secret", true, true},
      {"secret", "Secret", false, true},
      {"", "", true, true},
      {"$argon", "$argon", true, true},  // six bytes: still plaintext
      {"$argon", "$argon2", false, true},
      {"$argon2", "$argon2", false, false},  // seven bytes: a hash that parses as none
      {"$argon2id$v=19$m=4294967295,t=2,p=1$c2l4dGVlbi1ieXRlLXNsdA$YWFh", "x", false, false},
  };
  for (const auto& c : cases) {
    // The legacy flag describes the stored value alone and is set for a wrong password too, so a
    // caller must look at matches before acting on it.
    const auto check = pw::verify_password_hash(c.stored, c.given);
    EXPECT_EQ(check.matches, c.matches) << c.stored << " / " << c.given;
    EXPECT_EQ(check.legacy, c.legacy) << c.stored;
  }
  auto hash = pw::hash_password("pw");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(pw::verify_password_hash(*hash, "pw").matches);
  EXPECT_FALSE(pw::verify_password_hash(*hash, "pw").legacy);
}

TEST(PasswordHash, ImportsKeepValidHashesAndHashEverythingElse) {
  // The costs are far below those of new hashes but within the parser's bounds, so the import
  // keeps the string unchanged.
  const std::string older = library_hash("from before", Argon2_id, ARGON2_VERSION_13, 1, 64, 1);
  auto kept = pw::stored_form_of_imported(older);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, older);
  EXPECT_TRUE(pw::verify_phc(*kept, "from before"));

  // The last two begin like hashes but do not parse; 999999 KiB is over the limit of 262144. Kept
  // as they are, they could never match a password, so the import hashes the whole text as if it
  // were one.
  for (const std::string& plain : {std::string("plain words"), std::string("$argon2"),
                                   std::string("$argon2id$v=19$m=999999,t=2,p=1$c2l4dGVlbi1ieXRlLXNsdA$") + kHash}) {
    auto stored = pw::stored_form_of_imported(plain);
    ASSERT_TRUE(stored) << plain;
    EXPECT_NE(*stored, plain);
    EXPECT_TRUE(pw::parse_phc(*stored)) << *stored;
    EXPECT_TRUE(pw::verify_phc(*stored, plain)) << plain;
  }
}

}  // namespace
