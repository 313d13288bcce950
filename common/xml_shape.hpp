// The shape check that every parse of outside input passes before libxml2 sees the document.
// Internal to the XML readers (common/xml.cpp and the project scan of the converter).
//
// Some shapes cost libxml2 time that grows with the square of their size, so that a file of a
// few hundred kilobytes keeps a core busy for seconds or minutes:
//   - attributes on one element: each new attribute is compared with every one before it
//     (the duplicate check of the start tag), and the tree builder walks the element's whole
//     attribute list to append each one;
//   - namespace declarations on one element: the same duplicate check among the declarations;
//   - namespace declarations in scope: every prefixed name is looked up through all of them,
//     innermost first.
// Nesting depth and name length are already bounded by libxml2 (256 levels, 50 000 bytes
// without XML_PARSE_HUGE), and everything else it does grows with the size of the document.
//
// No configuration file or PACTware document comes near these bounds (a few dozen attributes
// on an element, a handful of namespaces), so the check refuses a document as soon as its
// bytes cross one, in one pass over them that costs a fraction of the parse itself: a file
// that would have taken minutes is refused within milliseconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::detail {

// Attributes on one element, namespace declarations included.
inline constexpr std::size_t kMaxXmlAttributes = 256;
// Namespace declarations in scope at one element (its own and its ancestors').
inline constexpr std::size_t kMaxXmlNamespacesInScope = 64;
// Nesting depth of elements, as libxml2's own bound.
inline constexpr std::size_t kMaxXmlDepth = 256;
// Bytes of one element or attribute name.
inline constexpr std::size_t kMaxXmlNameBytes = 1000;

// Looks at a document piece by piece, as it arrives. It recognises only what it needs (tags,
// attribute names, quoted values, comments, CDATA sections, processing instructions) and
// judges nothing else: whether the document is well-formed is the parser's business. Once a
// document type declaration begins, it stops looking (the readers refuse the document there).
//
// It reads the bytes as the parser will: UTF-16 in either byte order when the first bytes say
// so (a byte order mark, or "<?" in UTF-16), else as bytes of an ASCII-compatible encoding.
// The encoding an XML declaration names must keep to that reading (UTF-8, ASCII, ISO 8859,
// Windows code pages; UTF-16 in a UTF-16 document), because libxml2 decodes the rest of the
// document in it: a document in UCS-4 or EBCDIC, or one that declares any other encoding, is
// refused, as the check could not see its shape.
class XmlShapeCheck {
 public:
  // The next bytes of the document. False once the document is refused.
  bool feed(std::string_view bytes);
  bool refused() const { return !reason_.empty(); }
  // Why the document was refused, with the line; "" while it is not.
  const std::string& reason() const { return reason_; }

 private:
  enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be };
  void detect_encoding();
  // The characters of UTF-16 bytes into decoded_, one byte each: ASCII as it is, every other
  // character 'x'.
  void decode_utf16(std::string_view bytes);
  // The next characters of the document.
  void take(std::string_view characters);
  void check_declaration(std::string_view characters);
  void scan(std::string_view characters);

  Encoding encoding_ = Encoding::Unknown;
  std::string head_;  // the first bytes, until the encoding is known
  std::string unit_;  // the bytes of a UTF-16 code unit that a piece ended in
  std::string decoded_;  // the characters of the last piece of a UTF-16 document
  bool declaration_done_ = false;
  std::string declaration_;  // the start of the document, until its XML declaration has ended

  enum class State {
    Text,
    Open,           // after "<"
    Bang,           // after "<!"
    BangDash,       // after "<!-"
    CdataOpen,      // inside "<![CDATA["
    Comment,
    Cdata,
    Instruction,    // "<?" ... "?>"
    Declaration,    // "<!" ... ">" other than a comment or CDATA
    ElementName,
    InTag,          // between the attributes of a start tag
    AttributeName,
    AttributeValue,
    TagSlash,       // after "/" in a start tag
    EndTag,
    Done,
  };

  void refuse(std::string what);
  void start_element_name();
  void end_attribute_name();
  void close_start_tag(bool empty);
  void end_element();

  State state_ = State::Text;
  std::size_t line_ = 1;
  std::size_t matched_ = 0;  // bytes of a delimiter ("-->", "]]>", "?>", "CDATA[") matched so far
  char quote_ = '"';
  bool root_seen_ = false;

  std::string element_;  // the start of the current element's name, for the message
  std::size_t name_bytes_ = 0;
  std::string attribute_head_;  // the first bytes of the current attribute name
  std::size_t attributes_ = 0;  // on the current start tag
  std::size_t tag_namespaces_ = 0;  // declared on the current start tag
  std::vector<std::size_t> open_namespaces_;  // declared on each open element
  std::size_t namespaces_in_scope_ = 0;  // of the open elements

  std::string reason_;
};

// The reason a whole document in memory is refused, or none.
std::optional<std::string> xml_shape_refusal(std::string_view document);

}  // namespace velmora::detail
