// version/ and the three translation routes.
#include <gmock/gmock.h>
#include <zlib.h>

#include <fstream>

#include "tests/web/service_fixture.hpp"

namespace velmora::web::testing {
namespace {

using Json = nlohmann::ordered_json;

// The translation routes answer with the error name as key and the text as value, not with the
// status_code and message pair used for other errors.
const Json kNotFound = {{"ResourceNotFoundError", "The resource you requested does not exist"}};

// Binary mode writes the bytes exactly as given, which the test with invalid UTF-8 relies on. The
// stream closes on return, so the content is complete before the next request reads it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST_F(ServiceTest, VersionIsNullWithoutVersionFile) {
  auto res = client().Get("/version/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"api_version":null})");
}

TEST_F(ServiceTest, VersionShowsTheVersionText) {
  // The second argument is the version text; the client used afterwards must talk to the service
  // started with it.
  start(false, "0.1.0+git.abc1234");
  auto res = client().Get("/version/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"api_version":"0.1.0+git.abc1234"})");
}

TEST_F(ServiceTest, DiscoverListsTheLanguageCodesOfTheLocalesFiles) {
  auto res = client().Get("/locale/discover");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Arrays compare element by element, so the codes must also come in this order and without
  // repeats, although several files share a language.
  EXPECT_EQ(body_json(res), Json({"de", "en"}));
}

TEST_F(ServiceTest, NamespacesAreThoseWithAnEnglishFile) {
  // Only a German file exists for extra, so it must be missing from the list below.
  write_file(base_.data() / "translations" / "extra_de.json", "{}");
  auto res = client().Get("/locale/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(body_json(res), Json({"locales", "tool100", "translation"}));
}

TEST_F(ServiceTest, TranslationListsWithoutFilesAnswer404) {
  // Removing the two locales files leaves no language to discover. Removing the three English
  // files leaves no namespace, although German ones remain.
  fs::remove(base_.data() / "translations" / "locales_de.json");
  fs::remove(base_.data() / "translations" / "locales_en.json");
  fs::remove(base_.data() / "translations" / "translation_en.json");
  fs::remove(base_.data() / "translations" / "tool100_en.json");
  write_file(base_.data() / "translations" / "locales_.json", "{}");  // empty codes do not count
  write_file(base_.data() / "translations" / "_en.json", "{}");        // nor empty namespaces
  for (const char* path : {"/locale/discover", "/locale/"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(body_json(res), kNotFound) << path;
  }
  // Only the text is translated; the key stays the same so that programs can rely on it.
  auto german = client().Get("/locale/", {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(german), Json({{"ResourceNotFoundError", "Die angeforderte Ressource existiert nicht"}}));
}

TEST_F(ServiceTest, TranslationFileIsReturnedUnchanged) {
  auto res = client().Get("/locale/translation/de");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::ifstream in(base_.data() / "translations" / "translation_de.json");
  // Ordered objects compare with their key order, so an answer with sorted or shuffled keys would
  // differ from the file.
  EXPECT_EQ(body_json(res), Json::parse(in));
  EXPECT_EQ(body_json(res)["save"], "Datei speichern");
  auto keys_in_order = body_json(res).begin().key();
  EXPECT_EQ(keys_in_order, "app_title");
}

// The bytes of a gzip body unpacked again, or "" when they are no gzip stream.
std::string gunzip(const std::string& packed) {
  // Zero-initialised because zlib reads the allocator fields during set-up; null there selects its
  // own allocation functions.
  z_stream stream{};
  // 15 is the largest window size and the added 16 makes zlib accept only a gzip header, so plain
  // zlib data is reported as an error.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "";
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  // Each pass fills a fresh buffer: 40000 bytes of text come out as 16384, 16384 and 7232. The
  // loop ends at the stream's end or on an error, and cut-off input ends it too, since inflate
  // then reports that it can make no progress.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // Appended before the result is examined, because the pass that reaches the end of the stream
    // usually delivers bytes as well.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // Partial output of a damaged or cut-off stream is dropped, so it cannot pass for the complete
  // text.
  return result == Z_STREAM_END ? out : "";
}

// The page loads the texts before its log-in form works: gzip for a browser that takes it, the
// same JSON plain for any other caller.
TEST_F(ServiceTest, TranslationFileIsCompressedForCallersThatAcceptGzip) {
  // Uses a raw request to control Accept-Encoding fully and to see the body still packed; a client
  // library may unpack it unasked.
  auto exchange = [&](const std::string& accept_encoding) {
    auto answer = raw_request(port(), "GET /locale/tool100/en HTTP/1.1\r\nHost: localhost\r\n" + accept_encoding +
                                          "Connection: close\r\n\r\n");
    auto end = answer.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << answer;
    // Keeps the line break after the last header, so a search for a whole line between two breaks
    // also finds the last one.
    std::string head = answer.substr(0, end + 2);
    // Header names may be written in any case, so the head is lowered for the comparison. The body
    // is left alone, as changing its bytes would ruin the gzip data. The cast avoids negative
    // values, for which tolower is undefined.
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::pair{head, answer.substr(end + 4)};
  };
  auto [plain_head, plain] = exchange("");
  auto [packed_head, packed] = exchange("Accept-Encoding: gzip, deflate, br\r\n");
  EXPECT_THAT(plain_head, ::testing::StartsWith("http/1.1 200"));
  EXPECT_THAT(packed_head, ::testing::StartsWith("http/1.1 200"));
  EXPECT_THAT(plain_head, ::testing::Not(::testing::HasSubstr("content-encoding")));
  EXPECT_THAT(packed_head, ::testing::HasSubstr("\r\ncontent-encoding: gzip\r\n"));
  // Needed on the plain answer too: otherwise a cache could hand the stored plain or packed form
  // to a caller that asked for the other.
  for (const auto* head : {&plain_head, &packed_head}) EXPECT_THAT(*head, ::testing::HasSubstr("\r\nvary: accept-encoding\r\n"));
  std::ifstream in(base_.data() / "translations" / "tool100_en.json");
  EXPECT_EQ(Json::parse(plain), Json::parse(in));
  EXPECT_EQ(gunzip(packed), plain);
  // The packed form must be less than a third of the plain one: for 30000 bytes of text, fewer
  // than 10000.
  EXPECT_LT(packed.size() * 3, plain.size());
}

TEST_F(ServiceTest, MissingTranslationFileAnswers404) {
  auto res = client().Get("/locale/translation/fr");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body_json(res), kNotFound);
}

TEST_F(ServiceTest, UnreadableTranslationFileAnswers500) {
  write_file(base_.data() / "translations" / "broken_en.json", "{\"a\": ");
  // The two escaped bytes are letters in Latin-1 but not valid UTF-8. The JSON syntax is fine, so
  // this covers a wrong encoding apart from the broken syntax above.
  write_file(base_.data() / "translations" / "latin1_en.json", "{\"a\": \"Gr\xfc\xdf\"}");
  for (const char* path : {"/locale/broken/en", "/locale/latin1/en"}) {
    auto res = client().Get(path, {{"Accept-Language", "en"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << path;
    EXPECT_EQ(body_json(res), Json({{"ResourceNotReadableError", "The resource you requested could not be read"}}));
  }
  auto german = client().Get("/locale/broken/en", {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(german),
            Json({{"ResourceNotReadableError", "Die angeforderte Ressource konnte nicht gelesen werden"}}));
}

TEST_F(ServiceTest, TranslationPathsWithSeparatorsOrParentReferencesAreRefused) {
  // Files outside the translations folder that a crafted path would reach.
  write_file(base_.data() / "secret_en.json", R"({"leak": true})");
  // Lies two levels above the translations folder, where the path with two parent steps and
  // velmora would end up; the file before it is one level up.
  write_file(base_.data().parent_path() / "velmora_en.json", R"({"leak": true})");
  // The separators and dots come both plain and percent-encoded: %2F is a slash, %5C a backslash
  // and %2E a dot. Backslashes matter because Windows treats them as separators.
  for (const char* path : {"/locale/..%2Fsecret/en", "/locale/../secret_en.json", "/locale/..%5Csecret/en",
                           "/locale/a%5C..%5C..%5Csecret/en", "/locale/../en", "/locale/..%2F..%2Fvelmora/en",
                           "/locale/translation/..", "/locale/%2E%2E/en"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // Both planted files contain this word, so its absence shows that no content got out along
    // with the 404.
    EXPECT_EQ(res->body.find("leak"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace velmora::web::testing
