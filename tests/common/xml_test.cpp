// Outside XML cannot declare entities, and libxml2's own messages become our failure texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/xml.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;

namespace {

// One entity of 5 000 characters referenced 2 000 times: 10 MB of text from 15 KB.
std::string amplifying_document() {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"" + std::string(5000, 'a') + "\">]>\n<r>";
  for (int i = 0; i < 2000; ++i) text += "&e;";
  return text + "</r>";
}

constexpr const char* kSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="r" type="xs:string"/></xs:schema>)";

}  // namespace

using XmlInput = TempDirTest;

TEST_F(XmlInput, DocumentsWithADoctypeAreRefusedWhereverTheyAreRead) {
  struct Case {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"internal entity amplification", amplifying_document(), 2},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", 1},
      {"external DTD", "<?xml version=\"1.0\"?>\n\n<!DOCTYPE r SYSTEM \"http://example.com/r.dtd\"><r/>", 3},
      {"bare DOCTYPE", "<!DOCTYPE r><r/>", 1},
  };
  auto xsd = write("schema.xsd", kSchema);
  auto schema = XmlSchema::load(xsd);
  // All four documents have the root r, which the schema knows, so validate_file has no unknown
  // root to complain of instead of the DOCTYPE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason = "document type declarations (DOCTYPE) are not accepted, line " + std::to_string(c.line);
    auto file = write("doctype.xml", c.text);
    EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_string(c.text); }), reason);
    EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_file(file); }), file.string() + ": " + reason);
    EXPECT_EQ(failure_of<SchemaError>([&] { schema->validate_file(file); }), reason);
  }
  auto doctype_schema = write("doctype.xsd", std::string("<!DOCTYPE xs:schema>") + kSchema);
  EXPECT_EQ(failure_of<SchemaError>([&] { XmlSchema::load(doctype_schema); }),
            "invalid schema " + doctype_schema.string() +
                ": document type declarations (DOCTYPE) are not accepted, line 1");
}

TEST_F(XmlInput, LibxmlMessagesBecomeFailureTextsAndNeverReachTheErrorStream) {
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  } cases[] = {
      // Beyond libxml2's limit for one text node; its report used to quote the document.
      // NOLINTNEXTLINE(bugprone-string-constructor): larger than libxml2 takes on purpose
      {"huge text node", "<r>" + std::string(11'000'000, 'x') + "</r>", "xmlSAX2Characters: huge text node, line 1"},
      {"mismatched tag", "<r>\n<a></b></r>", "Opening and ending tag mismatch: a line 2 and b, line 2, column 8"},
  };
  auto schema = XmlSchema::load(write("schema.xsd", kSchema));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = write("broken.xml", c.text);
    // The capture spans both calls, since libxml2 prints its errors to the error stream unless a
    // handler takes them. A syntax error met inside validate_file is expected as a SchemaError,
    // not as an XmlSyntaxError.
    testing::internal::CaptureStderr();
    std::string parsed = failure_of<XmlSyntaxError>([&] { XmlDocument::parse_string(c.text); });
    std::string validated = failure_of<SchemaError>([&] { schema->validate_file(file); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(parsed.substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(validated.substr(0, c.reason.size()), c.reason);
  }
  testing::internal::CaptureStderr();
  // The document q is well-formed, so the parse inside the lambda succeeds and the failure comes
  // from validating a parsed document, a way in that the loop above does not take.
  std::string invalid = failure_of<SchemaError>([&] { schema->validate(XmlDocument::parse_string("<q/>")); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(invalid, "Element 'q': No matching global declaration available for the validation root., line 1");
}

TEST(XmlThreads, ParsesOnSeveralThreadsEachReportTheirOwnFailure) {
  constexpr int kThreads = 4;
  // Sized before the threads start: each thread touches its own index only, so no lock is needed
  // and no growth can move the elements.
  std::vector<std::string> first(kThreads);
  std::vector<int> others(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &first, &others] {
      // The root name carries the thread number, so a message that came from another thread's
      // parse would show.
      std::string document = "<t" + std::to_string(t) + "></x>";
      for (int i = 0; i < 200; ++i) {
        std::string text = failure_of<XmlSyntaxError>([&] { XmlDocument::parse_string(document); });
        if (i == 0) first[t] = text;
        else if (text != first[t]) ++others[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // With a one-digit thread number the document is 8 characters long, hence column 9; ten
    // threads or fewer keep it so.
    EXPECT_EQ(first[t], "Opening and ending tag mismatch: t" + std::to_string(t) + " line 1 and x, line 1, column 9");
    EXPECT_EQ(others[t], 0);
  }
}

// The one escape of hand-written markup, in each of its three kinds, and what a parser makes
// of the result again.
TEST(MarkupEscape, EscapesTheMarkupCharactersAndWhatEachKindAddsAndParsesBackToTheText) {
  const std::string text = "a&b<c>d\"e'f\ng\rh\ti";
  struct Case {
    MarkupEscape kind;
    const char* escaped;
  } cases[] = {
      {MarkupEscape::Xml, "a&amp;b&lt;c&gt;d&quot;e'f\ng\rh\ti"},
      {MarkupEscape::XmlAttributeExact, "a&amp;b&lt;c&gt;d&quot;e'f&#10;g&#13;h&#9;i"},
      {MarkupEscape::Html, "a&amp;b&lt;c&gt;d&quot;e&#x27;f\ng\rh\ti"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(text, c.kind), c.escaped);
    // Starts from a text that is not empty, to show that escape_markup_into appends and keeps what
    // is there.
    std::string appended = "x";
    escape_markup_into(appended, "<", c.kind);
    EXPECT_EQ(appended, "x&lt;");
  }
  EXPECT_EQ(escape_markup(""), "");
  EXPECT_EQ(escape_markup("plain text ä"), "plain text ä");

  // An attribute keeps its line breaks only in the exact kind; element text keeps them anyway.
  auto doc = XmlDocument::parse_string("<r a=\"" + escape_markup(text, MarkupEscape::XmlAttributeExact) + "\" b=\"" +
                                       escape_markup(text) + "\">" + escape_markup(text) + "</r>");
  EXPECT_EQ(doc.root().attribute("a"), text);
  // An XML parser turns a literal line feed, carriage return or tab in an attribute value into a
  // blank, so only the character references of the exact kind bring the text back unchanged.
  EXPECT_EQ(doc.root().attribute("b"), "a&b<c>d\"e'f g h i");
  EXPECT_EQ(doc.root().text(), "a&b<c>d\"e'f\ng\nh\ti");  // a parser reads a lone \r as \n
}
