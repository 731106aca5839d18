#include "help/html_parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <mutex>

namespace kestrel {

void ParseHtml(QByteArrayView utf8, const htmlSAXHandler& handler, void* context) {
  // The parser's globals must be set up once, before threads use it.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (utf8.size() > INT_MAX) return;

  // The whole-document parser rather than the push parser: the push parser
  // gives up on a document that starts with a stray end tag.
  htmlParserCtxtPtr parser = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
  if (!parser) return;
  *parser->sax = handler;
  parser->userData = context;
  xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);
  htmlCtxtUseOptions(parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                 HTML_PARSE_IGNORE_ENC);
  htmlParseDocument(parser);
  htmlFreeParserCtxt(parser);
}

bool SameName(const xmlChar* a, const char* b) {
  return a && xmlStrcasecmp(a, reinterpret_cast<const xmlChar*>(b)) == 0;
}

const xmlChar* Attribute(const xmlChar** attributes, const char* name) {
  if (!attributes) return nullptr;
  for (int i = 0; attributes[i]; i += 2)
    if (SameName(attributes[i], name)) return attributes[i + 1];
  return nullptr;
}

}  // namespace kestrel
