// What every libxml2 parse of outside input shares: no document type declarations, and no
// message of libxml2's own on the terminal. Internal to the XML readers (common/xml.cpp and
// the project scan of the converter); everything else uses common/xml.hpp.
//
// Configuration files and PACTware documents carry no DTD. A DOCTYPE is refused as soon as the
// parser meets it, before its internal subset is read, so no entity of the document is ever
// declared and none can be expanded. External entities and DTDs are not loaded (the loader
// refuses every URL, XML_PARSE_NONET), and the parser keeps libxml2's own limits on names,
// text nodes and nesting (no XML_PARSE_HUGE).
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

namespace velmora::detail {

// Options of every parse of outside input.
inline constexpr int kXmlParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// While it lives, everything libxml2 reports on this thread lands here instead of on the
// error stream; the thread's previous handlers are restored at the end. Parser contexts get
// handlers of their own through guard(). Each thread has its own scope, so parses on several
// threads (the web service) never see each other's messages.
class XmlErrorScope {
 public:
  XmlErrorScope();
  ~XmlErrorScope();
  XmlErrorScope(const XmlErrorScope&) = delete;
  XmlErrorScope& operator=(const XmlErrorScope&) = delete;

  // Refuses a DOCTYPE in this parser context (the parse stops where it begins) and routes the
  // context's errors here. Call after the context's options are set.
  void guard(xmlParserCtxtPtr ctxt);

  // The parse met a DOCTYPE and was stopped.
  bool doctype_refused() const { return doctype_line_ >= 0; }
  // Why the document was refused or not well-formed: the DOCTYPE refusal, else the first
  // message collected, else the context's last error; shortened, with line and column.
  std::string failure(const xmlParserCtxt* ctxt) const;
  // Every message collected, joined by "; ".
  std::string messages() const;

  // Called from libxml2's handlers.
  void add(const xmlError* error);
  void add(std::string message);
  void refuse_doctype(int line) { doctype_line_ = line; }

 private:
  std::vector<std::string> messages_;
  int doctype_line_ = -1;
  XmlErrorScope* outer_;
  xmlStructuredErrorFunc previous_structured_;
  void* previous_structured_context_;
  xmlGenericErrorFunc previous_generic_;
  void* previous_generic_context_;
};

// One libxml2 error as text: the message, shortened, then line and column where known.
std::string xml_error_text(const xmlError* error);

}  // namespace velmora::detail
