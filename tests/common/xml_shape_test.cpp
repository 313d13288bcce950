// Documents whose shape would make libxml2 take time that grows with the square of their size
// are refused before the parse, in every reader; ordinary documents, and text that only looks
// like such a shape, pass.
#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"
#include "common/xml.hpp"
#include "common/xml_shape.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
using velmora::detail::XmlShapeCheck;

namespace {

std::string attributes(int count, const std::string& name = "a", char quote = '"') {
  std::string text;
  for (int i = 0; i < count; ++i) text += " " + name + std::to_string(i) + "=" + quote + "1" + quote;
  return text;
}

std::string namespaces(int count, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " xmlns:" + prefix + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  return text;
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Namespace declarations spread over nested elements: `per_level` on each of `levels`.
std::string nested_namespaces(int levels, int per_level) {
  std::string text;
  for (int l = 0; l < levels; ++l) text += "<e" + namespaces(per_level, "p" + std::to_string(l) + "_") + ">";
  for (int l = 0; l < levels; ++l) text += "</e>";
  return text;
}

// The verdict when the document arrives in pieces of `piece` bytes.
std::string reason_in_pieces(const std::string& text, std::size_t piece) {
  XmlShapeCheck check;
  for (std::size_t at = 0; at < text.size() && check.feed(std::string_view(text).substr(at, piece)); at += piece) {
  }
  return check.reason();
}

struct Shape {
  const char* what;
  std::string text;
  std::string reason;  // "" when the document passes
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table{
      // Refused.
      {"attributes on one element", "<?xml version=\"1.0\" ?>\n<TimeRelay" + attributes(200'000) + "/>",
       "more than 256 attributes on the element <TimeRelay>, line 2"},
      {"one attribute too many", "<r>\n\n<Item" + attributes(257) + "/></r>",
       "more than 256 attributes on the element <Item>, line 3"},
      {"attributes split over lines", "<r\n" + attributes(300, "\nb") + "/>",
       "more than 256 attributes on the element <r>, line 259"},
      {"namespace declarations on one element", "<r" + namespaces(40'000, "p") + "/>",
       "more than 64 namespace declarations in scope at the element <r>, line 1"},
      {"namespace declarations in scope", "<root>" + nested_namespaces(200, 200) + "</root>",
       "more than 64 namespace declarations in scope at the element <e>, line 1"},
      {"default and prefixed declarations", "<a xmlns=\"urn:d\"" + namespaces(32, "p") + "><b" + namespaces(32, "q") + "/></a>",
       "more than 64 namespace declarations in scope at the element <b>, line 1"},
      {"nesting", "<r>" + nested(100'000) + "</r>", "elements nested more than 256 levels deep, line 1"},
      {"long element name", "<r><" + std::string(1001, 'n') + "/></r>", "an element name longer than 1000 bytes, line 1"},
      {"long attribute name", "<r " + std::string(1001, 'n') + "=\"1\"/>", "an attribute name longer than 1000 bytes, line 1"},
      // Passed: at the bounds, and what only looks like too much.
      {"256 attributes", "<r" + attributes(256) + "/>", ""},
      {"64 namespaces in scope", "<r" + namespaces(32, "p") + ">" + nested_namespaces(4, 8) + "</r>", ""},
      {"namespaces of siblings leave scope", "<r>" + std::string(100, ' ') + [] {
         std::string siblings;
         for (int i = 0; i < 200; ++i) siblings += "<e" + namespaces(60, "p") + "/><f" + namespaces(60, "q") + "></f>";
         return siblings;
       }() + "</r>",
       ""},
      {"256 levels", nested(256), ""},
      {"names of 1000 bytes", "<" + std::string(1000, 'n') + " " + std::string(1000, 'a') + "=\"1\"/>", ""},
      {"values that read like attributes",
       "<r v='" + attributes(1000) + " > <e/>' w=\"" + attributes(1000, "x", '\'') + " />\"/>", ""},
      {"a comment, CDATA and instructions",
       "<?xml version=\"1.0\"?><?pi" + attributes(1000) + "?><r><!--" + attributes(1000) + " -><a -- ---><![CDATA[<e" +
           attributes(1000) + "/> ]] ]]]><?p <e" + attributes(1000) + "> ? ?></r>",
       ""},
      {"a document type declaration is left to the reader",
       "<!DOCTYPE r [<!ENTITY e \"x\">]><r" + attributes(1000) + "/>", ""},
      {"many elements with few attributes", "<r>" + [] {
         std::string items;
         for (int i = 0; i < 20'000; ++i) items += "<i" + attributes(3) + "/>";
         return items;
       }() + "</r>",
       ""},
  };
  return table;
}

}  // namespace

TEST(XmlShape, ShapesThatCostTheParserQuadraticTimeAreRefusedOthersPass) {
  for (const auto& s : shapes()) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(detail::xml_shape_refusal(s.text).value_or(""), s.reason);
  }
}

TEST(XmlShape, TheVerdictIsTheSameWhateverPiecesTheDocumentArrivesIn) {
  for (const auto& s : shapes()) {
    SCOPED_TRACE(s.what);
    for (std::size_t piece : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(reason_in_pieces(s.text, piece), s.reason);
    }
  }
}

using XmlShapeReaders = TempDirTest;

TEST_F(XmlShapeReaders, EveryReaderRefusesTheShapeWithItsOwnFailure) {
  std::string reason = "more than 256 attributes on the element <TimeRelay>, line 2";
  std::string text = "<?xml version=\"1.0\" ?>\n<TimeRelay" + attributes(200'000) + "/>\n";
  auto file = write("many.xml", text);
  auto schema = XmlSchema::load(write("schema.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="TimeRelay"/></xs:schema>)"));
  EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_string(text); }), reason);
  EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_file(file); }), file.string() + ": " + reason);
  EXPECT_EQ(failure_of<SchemaError>([&] { schema->validate_file(file); }), reason);
  auto xsd = write("many.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" + attributes(300) + "/>");
  EXPECT_EQ(failure_of<SchemaError>([&] { XmlSchema::load(xsd); }),
            "invalid schema " + xsd.string() + ": more than 256 attributes on the element <xs:schema>, line 1");
}
