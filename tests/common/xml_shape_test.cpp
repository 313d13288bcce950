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

// Builds what follows a tag name: each attribute starts with a blank and ends in its own index, so
// none repeats and only the amount can be wrong. attributes(2) gives a0 and a1, both with the
// value 1. A name with a line break in front puts each attribute on its own line, and quote lets
// the text stand inside a value quoted the other way.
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

// Opens all elements before it closes the first, so the deepest one stands at level depth:
// nested(256) alone just meets the limit.
std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Namespace declarations spread over nested elements: `per_level` on each of `levels`.
std::string nested_namespaces(int levels, int per_level) {
  std::string text;
  // The level goes into the prefix, as in p2_3 for the fourth declaration of level 2, so an inner
  // element adds to the declarations in scope instead of redeclaring outer ones. Four levels of 8
  // under 32 on the root reach 32 + 4 * 8 = 64, which still passes.
  for (int l = 0; l < levels; ++l) text += "<e" + namespaces(per_level, "p" + std::to_string(l) + "_") + ">";
  for (int l = 0; l < levels; ++l) text += "</e>";
  return text;
}

// An ASCII text in UTF-16, with or without its byte order mark.
std::string utf16(const std::string& text, bool little_endian, bool mark) {
  std::string out = mark ? (little_endian ? "\xFF\xFE" : "\xFE\xFF") : "";
  // The braces build a string from two characters; a literal with a zero byte in it would end at
  // that byte. So '<' becomes 3C 00 in little-endian order and 00 3C in big-endian order.
  for (char c : text) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Big-endian and without a byte order mark, so the check has only the zero bytes in front of each
// character to tell the encoding by.
std::string ucs4(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{'\0', '\0', '\0', c};
  return out;
}

// The verdict when the document arrives in pieces of `piece` bytes.
std::string reason_in_pieces(const std::string& text, std::size_t piece) {
  XmlShapeCheck check;
  // feed sits in the loop condition, so feeding ends at the first piece it answers with false, or
  // at the end of the text. substr shortens the last piece to what is left. A piece of 0 would
  // never advance.
  for (std::size_t at = 0; at < text.size() && check.feed(std::string_view(text).substr(at, piece)); at += piece) {
  }
  return check.reason();
}

struct Shape {
  const char* what;
  std::string text;
  std::string reason;  // "" when the document passes
};

// Built on the first call and then shared by both table tests, since a row such as the one with
// 200,000 attributes is costly to build.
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
      // The parser decodes UTF-16 and any encoding a declaration names: the shape is judged
      // in that encoding, and a document in one that could hide it is refused.
      {"attributes in UTF-16 with a byte order mark", utf16("<r" + attributes(300) + "/>", true, true),
       "more than 256 attributes on the element <r>, line 1"},
      {"attributes in UTF-16BE after a declaration", utf16("<?xml version=\"1.0\"?>\n<r" + attributes(300) + "/>", false, false),
       "more than 256 attributes on the element <r>, line 2"},
      {"UCS-4", ucs4("<?xml version=\"1.0\"?><r/>"), "documents encoded in UCS-4 are not accepted, line 1"},
      {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40", "documents encoded in EBCDIC are not accepted, line 1"},
      {"a declared encoding that hides the bytes", "<?xml version='1.0' encoding = 'IBM037' ?>\x4C\x99\x61\x6E",
       "documents declared in the encoding \"IBM037\" are not accepted, line 1"},
      {"a single-byte encoding declared in UTF-16", utf16(R"(<?xml version="1.0" encoding="ISO-8859-1"?><r/>)", true, true),
       "documents declared in the encoding \"ISO-8859-1\" are not accepted, line 1"},
      {"an endless declaration", "<?xml version=\"1.0\"" + std::string(2000, ' ') + "encoding=\"UCS-2\"?><r/>",
       "an XML declaration longer than 1024 bytes, line 1"},
      // Passed: at the bounds, and what only looks like too much.
      {"256 attributes in UTF-16", utf16(R"(<?xml version="1.0" encoding="UTF-16"?><r)" + attributes(256) + "/>", true, true),
       ""},

      {"256 attributes", "<r" + attributes(256) + "/>", ""},
      {"64 namespaces in scope", "<r" + namespaces(32, "p") + ">" + nested_namespaces(4, 8) + "</r>", ""},
      {"namespaces of siblings leave scope", "<r>" + std::string(100, ' ') + [] {
         // Each pair closes its elements in both ways, by the empty-element form and by an end
         // tag. Either has to give its 60 declarations back: if one did not, the next element
         // would come to 120 and pass the limit of 64.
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
         // 60,000 attributes in all, but 3 on each item: the limit counts per element and starts
         // again with the next.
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
    // A missing refusal is turned into the empty text, which is how the table marks a document
    // that passes, so both kinds of row go through one comparison.
    EXPECT_EQ(detail::xml_shape_refusal(s.text).value_or(""), s.reason);
  }
}

TEST(XmlShape, TheVerdictIsTheSameWhateverPiecesTheDocumentArrivesIn) {
  for (const auto& s : shapes()) {
    SCOPED_TRACE(s.what);
    // Pieces of 1 byte split names, quotes and end marks; odd sizes also cut UTF-16 characters in
    // half, and 4096 hands the short documents over whole. What the check remembers between two
    // calls of feed has to bridge such cuts.
    for (std::size_t piece : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(reason_in_pieces(s.text, piece), s.reason);
    }
  }
}

TEST(XmlShape, DocumentsInEncodingsThatKeepTheirShapeVisibleAreParsed) {
  std::vector<std::string> documents = {utf16(R"(<?xml version="1.0" encoding="UTF-16"?><r)" + attributes(256) + "/>", true, true),
                                        utf16(R"(<?xml version="1.0"?><r a="1"/>)", false, true),
                                        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>"};
  // The byte E4 is not valid UTF-8 by itself, so these parse only if the declared encoding is
  // really used to read them. The next loop keeps to a plain letter, because E4 is not ASCII
  // either.
  for (const char* name : {"ISO-8859-1", "iso-8859-15", "windows-1252", "latin1"})
    documents.push_back(R"(<?xml version="1.0" encoding=")" + std::string(name) + "\"?>\n<r a=\"\xE4\"/>");
  for (const char* name : {"US-ASCII", "UTF8"})
    documents.push_back(R"(<?xml version="1.0" encoding=")" + std::string(name) + "\"?>\n<r a=\"b\"/>");
  for (const auto& document : documents) {
    SCOPED_TRACE(document.substr(0, 60));
    EXPECT_EQ(detail::xml_shape_refusal(document), std::nullopt);
    // Passing the check is not enough: the root's name shows that the parser decoded the same
    // document too.
    EXPECT_EQ(XmlDocument::parse_string(document).root().name(), "r");
  }
}

using XmlShapeReaders = TempDirTest;

TEST_F(XmlShapeReaders, EveryReaderRefusesTheShapeWithItsOwnFailure) {
  std::string reason = "more than 256 attributes on the element <TimeRelay>, line 2";
  std::string text = "<?xml version=\"1.0\" ?>\n<TimeRelay" + attributes(200'000) + "/>\n";
  auto file = write("many.xml", text);
  // The schema declares TimeRelay, so the refusal below cannot come from an unknown root element.
  auto schema = XmlSchema::load(write("schema.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="TimeRelay"/></xs:schema>)"));
  // One reason, wrapped differently: parse_string and validate_file give it bare, parse_file puts
  // the path in front, and XmlSchema::load adds its own opening and the path. The exception type
  // follows the operation, XmlSyntaxError for a parse and SchemaError for validating or for
  // loading a schema.
  EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_string(text); }), reason);
  EXPECT_EQ(failure_of<XmlSyntaxError>([&] { XmlDocument::parse_file(file); }), file.string() + ": " + reason);
  EXPECT_EQ(failure_of<SchemaError>([&] { schema->validate_file(file); }), reason);
  auto xsd = write("many.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" + attributes(300) + "/>");
  EXPECT_EQ(failure_of<SchemaError>([&] { XmlSchema::load(xsd); }),
            "invalid schema " + xsd.string() + ": more than 256 attributes on the element <xs:schema>, line 1");
}
