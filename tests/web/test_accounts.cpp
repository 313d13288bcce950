// Password checks and hashes, signing helpers, message catalogues and language choice.
#include <gmock/gmock.h>

#include "common/util.hpp"
#include "tests/web/service_fixture.hpp"
#include "web/velmora/admin.hpp"
#include "web/velmora/crypto.hpp"
#include "web/velmora/messages.hpp"

namespace velmora::web::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These are message ids as well as English texts: a Catalogue without entries hands an id back
// unchanged, so the tests can compare with them directly.
constexpr const char* kSimilar = "The password is too similar to the username.";
constexpr const char* kShort = "This password is too short. It must contain at least 8 characters.";
constexpr const char* kCommon = "This password is too common.";
constexpr const char* kNumeric = "This password is entirely numeric.";

TEST(PasswordChecks, EachOfTheFourChecksRefusesItsKindOfPassword) {
  struct Case {
    const char* username;
    const char* password;
    std::vector<std::string> problems;
  };
  // The whole list is compared, so order and extra entries count. "Mustermann" matches only a part
  // of its user name, in another case. "  LetMeIn " has 10 characters with its blanks, so it is
  // long enough, yet it is still recognised as common. The empty password is short but does not
  // count as numeric.
  const Case cases[] = {
      {"alice", "Sup3r-Secret-Pass", {}},
      {"alice", "alice123", {kSimilar}},
      {"maximilian.mustermann", "Mustermann", {kSimilar}},
      {"bo", "a-much-longer-pass-phrase", {}},  // a tiny name says little about a long password
      {"alice", "Xy7!", {kShort}},
      {"alice", "password", {kCommon}},
      {"alice", "  LetMeIn ", {kCommon}},
      {"alice", "84736291053", {kNumeric}},
      {"alice", "1234", {kShort, kNumeric}},
      {"alice", "", {kShort}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(password_problems(c.username, c.password, Catalogue{}), c.problems) << c.username << " / " << c.password;
}

TEST(PasswordChecks, ProblemsAreWordedInTheCataloguesLanguage) {
  auto de = Translator::load(velmora::root_directory() / "locale");
  EXPECT_THAT(password_problems("alice", "1234", de.catalogue("de")),
              ElementsAre("Dieses Passwort ist zu kurz. Es muss mindestens 8 Zeichen enthalten.",
                          "Dieses Passwort besteht nur aus Ziffern."));
}

TEST(PasswordChecks, UserNamesAreLettersDigitsAndAFewMarks) {
  EXPECT_EQ(username_problem("a.b-c_d+e@f9", Catalogue{}), std::nullopt);
  for (const char* name : {"", "with space", "semi;colon", "quote'", "slash/name"})
    EXPECT_NE(username_problem(name, Catalogue{}), std::nullopt) << name;
  // Each of the 151 letters is allowed, so the length alone gets this name refused.
  EXPECT_NE(username_problem(std::string(151, 'a'), Catalogue{}), std::nullopt);
}

TEST(PasswordHashes, HashesAreSaltedPbkdf2WithTheProductionIterationCount) {
  auto a = make_password_hash("Sup3r-Secret-Pass", kDefaultPasswordIterations);
  auto b = make_password_hash("Sup3r-Secret-Pass", kDefaultPasswordIterations);
  // The stored text carries its iteration count, so a change of kDefaultPasswordIterations has to
  // be made here too.
  EXPECT_THAT(a, ::testing::StartsWith("pbkdf2_sha256$600000$"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(check_password_hash("Sup3r-Secret-Pass", a));
  EXPECT_FALSE(check_password_hash("Sup3r-Secret-Pasz", a));
}

TEST(PasswordHashes, MalformedStoredHashesNeverMatch) {
  auto good = make_password_hash("pw", 10);
  // Among these are plain text, another algorithm, a digest cut by four characters and a count
  // that is no number. Each has to give false; an exception would fail the test too.
  for (const std::string& bad : {std::string(""), std::string("pw"), std::string("md5$10$salt$x"),
                          "pbkdf2_sha256$0$" + good.substr(good.find('$', 17) + 1), good.substr(0, good.size() - 4),
                          std::string("pbkdf2_sha256$abc$salt$AAAA")})
    EXPECT_FALSE(check_password_hash("pw", bad)) << bad;
}

TEST(Signing, SignedValuesRoundTripAndRefuseTampering) {
  auto v = sign_value("secret", "purpose", R"({"u":1})");
  EXPECT_EQ(unsign_value("secret", "purpose", v), R"({"u":1})");
  // The signature depends on both the secret and the purpose, so a value signed for one use is
  // refused for another.
  EXPECT_EQ(unsign_value("other-secret", "purpose", v), std::nullopt);
  EXPECT_EQ(unsign_value("secret", "other-purpose", v), std::nullopt);
  auto tampered = v;
  // Picks a letter that differs from the present one, whatever that is, so the value really
  // changes.
  tampered[1] = tampered[1] == 'A' ? 'B' : 'A';
  EXPECT_EQ(unsign_value("secret", "purpose", tampered), std::nullopt);
}

TEST(Base64, DecodingIsStrict) {
  EXPECT_EQ(base64_decode("YWxpY2U6cHc="), "alice:pw");
  EXPECT_EQ(base64_decode("YWxpY2U6cHc"), "alice:pw");
  EXPECT_EQ(base64_encode("alice:pw"), "YWxpY2U6cHc=");
  // A blank, foreign characters, a lone fifth character (its 6 bits make no byte), too much
  // padding, and padding before data. Padding that is merely missing is accepted, as above.
  for (const char* bad : {"YWxp Y2U=", "!!!!", "YWxpY", "YQ===", "Y=Q="}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Catalogue, ParsesEntriesContinuationsEscapesAndPlurals) {
  auto cat = Catalogue::parse(R"po(# comment
msgid ""
msgstr "Language: de\n"

msgid "Hello"
msgstr "Hallo"

msgid ""
"Two "
"lines"
msgstr "Zwei "
"Zeilen \"zitiert\"\n"

#, fuzzy
msgid "Unsure"
msgstr "Unsicher"

msgid "Untranslated"
msgstr ""

msgid "{n} file"
msgid_plural "{n} files"
msgstr[0] "{n} Datei"
msgstr[1] "{n} Dateien"
)po");
  EXPECT_EQ(cat.gettext("Hello"), "Hallo");
  EXPECT_EQ(cat.gettext("Two lines"), "Zwei Zeilen \"zitiert\"\n");
  // A fuzzy entry and an empty msgstr both count as untranslated, so the id comes back.
  EXPECT_EQ(cat.gettext("Unsure"), "Unsure");
  EXPECT_EQ(cat.gettext("Untranslated"), "Untranslated");
  EXPECT_EQ(cat.gettext("Unknown"), "Unknown");
  EXPECT_EQ(cat.ngettext("{n} file", "{n} files", 1), "{n} Datei");
  EXPECT_EQ(cat.ngettext("{n} file", "{n} files", 8), "{n} Dateien");
  // Without an entry the count picks between the two given ids: 2 takes the plural. The
  // placeholder stays in the text for the caller to fill.
  EXPECT_EQ(cat.ngettext("{x} item", "{x} items", 2), "{x} items");
}

TEST(Catalogue, MalformedTextIsRefused) {
  // In order: an unclosed quote, text after the closing quote, a string without a keyword, a
  // keyword without a string, a plural index that is no number, and an unknown escape.
  for (const char* bad : {"msgid \"a\nmsgstr \"b\"", "msgid \"a\"\nmsgstr \"b\" x\"", "\"stray\"", "msgid",
                          "msgid \"a\"\nmsgstr[x] \"b\"", "msgid \"a\"\nmsgstr \"\\q\""})
    EXPECT_THROW(Catalogue::parse(bad), std::runtime_error) << bad;
}

TEST(Catalogue, EveryMessageOfTheServiceIsTranslatedInBothLanguages) {
  auto translator = Translator::load(velmora::root_directory() / "locale");
  // A new id in msg::kAll needs an entry in each of these catalogues, the English one included, or
  // this fails.
  for (auto lang : kLanguages)
    for (auto id : msg::kAll) EXPECT_TRUE(translator.catalogue(lang).contains(id)) << lang << ": " << id;
  EXPECT_EQ(translator.tr("de", msg::kResourceNotFound), "Die Ressource wurde nicht gefunden");
  EXPECT_EQ(translator.tr("en", msg::kResourceNotFound), "The resource was not found");
}

TEST(Language, AcceptLanguageChoosesTheBestSupportedLanguage) {
  struct Case {
    const char* header;
    const char* lang;
  };
  // A missing weight counts as 1, and a weight of 0 excludes its language. In "fr, de;q=0.1"
  // French weighs more but is not supported, so German wins. 0.3 beats 0.25 because weights
  // compare as numbers, not by their digits. When no usable language is left, the answer is
  // English.
  const Case cases[] = {
      {"", "en"},          {"de", "de"},           {"DE-ch", "de"},        {"en-US,en;q=0.9", "en"},
      {"fr, de;q=0.1", "de"}, {"de;q=0.4, en;q=0.5", "en"}, {"de;q=0, en;q=0.1", "en"}, {"*", "en"},
      {"de;q=abc", "en"}, {"it, es", "en"},
      // A weight is a plain decimal number from 0 to 1: anything else drops its language.
      {"de;q=nan, en;q=0.5", "en"}, {"en;q=0.5, de;q=nan", "en"}, {"de;q=-0", "en"}, {"de;q=+1", "en"},
      {"de;q=1e-1", "en"}, {"de;q=0x1", "en"}, {"de;q=inf", "en"}, {"de;q=1.5", "en"}, {"de;q=.5", "en"},
      {"de;q=1.", "de"}, {"de;q=1.000", "de"}, {"en;q=0.25, de;q=0.3", "de"},
  };
  for (const auto& c : cases) EXPECT_EQ(select_language(c.header), c.lang) << c.header;
}

TEST(Timestamps, AreUtcWithMicrosecondsOnlyWhenPresent) {
  EXPECT_EQ(format_timestamp(TimePoint{std::chrono::seconds{1'700'000'000}}), "2023-11-14T22:13:20Z");
  // The extra 250'000 microseconds are a quarter of a second, written with six digits.
  EXPECT_EQ(format_timestamp(TimePoint{std::chrono::microseconds{1'700'000'000'250'000}}),
            "2023-11-14T22:13:20.250000Z");
}

TEST(Accounts, DeletingAUserDeletesItsTokens) {
  // Declared first and so destroyed last: the database object is gone before its folder is
  // removed.
  TempBaseDir dir;
  Database db(dir.path() / "db.sqlite3");
  ManualClock clock;
  AccountStore accounts(db, clock.as_clock(), 10);
  TokenStore tokens(db, clock.as_clock());
  auto alice = accounts.create_user("alice", "pw", false);
  EXPECT_THROW(accounts.create_user("alice", "pw", false), AccountError);
  auto issued = tokens.issue(alice.id);
  ASSERT_TRUE(issued);
  EXPECT_TRUE(tokens.authenticate(issued->token));
  EXPECT_TRUE(accounts.delete_user("alice"));
  EXPECT_FALSE(tokens.authenticate(issued->token));
  EXPECT_FALSE(accounts.delete_user("alice"));
}

}  // namespace
}  // namespace velmora::web::testing
