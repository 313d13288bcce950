// A multipart/form-data body read as a stream: parts are found chunk by chunk, so that an
// upload of hundreds of megabytes passes through a buffer of a few kilobytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::web::api {

// The head of one part: its form field name and, for a file, the file name the client sent
// (present but possibly empty when the part says filename="").
struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
};

// Receives the parts in order: begin, the data in chunks, end. Any of them may return false to
// stop the reading.
struct MultipartSink {
  std::function<bool(const MultipartPart& part)> begin;
  std::function<bool(const char* data, std::size_t size)> data;
  std::function<bool()> end;
};

// The boundary of a "multipart/form-data; boundary=..." content type, or none for another
// media type or a missing or unusable boundary (1 to 70 characters).
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
 public:
  // A part's head (its header lines) may take at most this many bytes.
  static constexpr std::size_t kMaxHeadBytes = std::size_t{16} * 1024;
  // Blanks that may pad a boundary line.
  static constexpr std::size_t kMaxPaddingBytes = 256;

  MultipartReader(const std::string& boundary, MultipartSink sink);

  // Takes the next bytes of the body. False once the body is malformed (error() says why) or
  // the sink stopped; everything after that is ignored.
  bool feed(const char* data, std::size_t size);
  // After the last byte: true when the closing boundary was seen and nothing failed.
  bool finish();
  // Why the body was refused; empty while nothing failed or when the sink stopped.
  const std::string& error() const { return error_; }

 private:
  enum class State { Preamble, AfterBoundary, Head, Body, Done, Failed };
  bool fail(std::string why);
  bool parse_head(std::string_view head);
  // Handles what is buffered; false on a failure.
  bool process();

  std::string delimiter_;  // CRLF "--" boundary
  MultipartSink sink_;
  State state_ = State::Preamble;
  std::string buffer_;
  std::string error_;
};

}  // namespace velmora::web::api
