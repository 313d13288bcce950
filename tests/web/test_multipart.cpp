// The multipart/form-data reader: parts found across any chunking, heads and their limits,
// and bodies that end too soon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/api/multipart.hpp"

using namespace velmora::web::api;

namespace {

// Runs literal form bodies through MultipartReader and compares the parts, their data and the
// error text with what is expected. read_body() collects the callbacks in an Outcome: a part head
// opens a new Seen, and the data calls that follow append to it, so a head has to come before its
// data. A callback that returns false stops the reader. The boundary lookup in the Content-Type
// header is tested apart from the reader.
struct Seen {
  std::string name;
  std::optional<std::string> filename;
  std::string data;
};

struct Outcome {
  std::vector<Seen> parts;
  bool ok = false;
  std::string error;
};

// Feeds the body in chunks of `chunk` bytes.
Outcome read_body(const std::string& body, std::size_t chunk, const std::string& boundary = "XyZ") {
  Outcome out;
  MultipartReader reader(boundary, {
      [&](const MultipartPart& p) {
        out.parts.push_back({p.name, p.filename, ""});
        return true;
      },
      [&](const char* d, std::size_t n) {
        // The data of one part may come in several pieces, so it is appended. back() needs the
        // entry that the head callback pushed.
        out.parts.back().data.append(d, n);
        return true;
      },
      [] { return true; },
  });
  bool fed = true;
  // The last chunk may be shorter: 7 bytes in chunks of 5 go in as 5 and 2. An empty body is never
  // fed, so finish() alone has to report it.
  for (std::size_t i = 0; i < body.size() && fed; i += chunk) fed = reader.feed(body.data() + i, std::min(chunk, body.size() - i));
  out.ok = fed && reader.finish();
  out.error = reader.error();
  return out;
}

// The second part's data starts with a line break and holds two near misses of the boundary. A
// reader that has matched "\r\n--Xy" must give those bytes back as data when no "Z" follows.
const std::string kTwoParts =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "hello\r\n"
    "--XyZ  \r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"plant \\\"A\\\".pw5\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "\r\n--XyNOT a boundary\r\n--Xy\r\n"
    "--XyZ--\r\n"
    "epilogue";

}  // namespace

TEST(MultipartReader, FindsEveryPartWhateverTheChunkSize) {
  // Chunks of one byte split the body at every position; 4096 exceeds its length and delivers it
  // in one call.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    auto out = read_body(kTwoParts, chunk);
    ASSERT_TRUE(out.ok) << chunk << ": " << out.error;
    ASSERT_EQ(out.parts.size(), 2u) << chunk;
    EXPECT_EQ(out.parts[0].name, "note");
    EXPECT_FALSE(out.parts[0].filename);
    EXPECT_EQ(out.parts[0].data, "hello");
    EXPECT_EQ(out.parts[1].name, "file");
    EXPECT_EQ(out.parts[1].filename, "plant \"A\".pw5");
    EXPECT_EQ(out.parts[1].data, "\r\n--XyNOT a boundary\r\n--Xy");
  }
}

TEST(MultipartReader, RefusesBodiesThatAreCutShortOrMalformed) {
  struct Row {
    const char* what;
    std::string body;
    const char* error;
  } rows[] = {
      {"no closing boundary", "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ndata", "Unexpected end of the body"},
      {"cut inside a head", "--XyZ\r\nContent-Disposition: form-da", "Unexpected end of the body"},
      {"no boundary at all", "just text", "Unexpected end of the body"},
      {"empty body", "", "Unexpected end of the body"},
      {"a head line without a colon", "--XyZ\r\nnonsense\r\n\r\nx\r\n--XyZ--", "Invalid part header"},
      {"no Content-Disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", "Missing Content-Disposition"},
      {"text behind a boundary", "--XyZ junk\r\n", "Invalid boundary line"},
      {"a head beyond its limit", "--XyZ\r\nX-Long: " + std::string(MultipartReader::kMaxHeadBytes, 'a'),
       "Part headers too large"},
  };
  for (const auto& row : rows) {
    // Five-byte chunks spread most heads and boundaries over several calls, so an error has to be
    // found from state kept between them.
    auto out = read_body(row.body, 5);
    EXPECT_FALSE(out.ok) << row.what;
    EXPECT_EQ(out.error, row.error) << row.what;
  }
}

TEST(MultipartReader, StopsWhenTheReceiverSaysSo) {
  int data_calls = 0;
  MultipartReader reader("b", {
      [](const MultipartPart&) { return true; },
      [&](const char*, std::size_t) { return ++data_calls < 1; },
      [] { return true; },
  });
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + std::string(100, 'x') + "\r\n--b--";
  EXPECT_FALSE(reader.feed(body.data(), body.size()));
  EXPECT_FALSE(reader.finish());
  // An empty error tells a stop by the receiver from a malformed body, although finish() returns
  // false for both.
  EXPECT_EQ(reader.error(), "");
  EXPECT_EQ(data_calls, 1);
}

TEST(MultipartBoundary, IsTakenOnlyFromAFormDataContentType) {
  struct Row {
    const char* type;
    std::optional<std::string> boundary;
  } rows[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(multipart_boundary(row.type), row.boundary) << row.type;
  // The multipart standard allows a boundary of at most 70 characters; this one is one too long.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}
