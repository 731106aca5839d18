// libxml2's HTML parser, driven by events, for the help's sitemaps and pages.
#pragma once

#include <libxml/HTMLparser.h>

#include <QByteArrayView>

namespace kestrel {

// Runs the parser over UTF-8 text with the given event handlers and their
// context. Errors are not reported (help files are full of them) and the
// parser mends what it can; the document's own charset declaration is
// ignored, the text being UTF-8 already. Safe from any thread.
void ParseHtml(QByteArrayView utf8, const htmlSAXHandler& handler, void* context);

// Whether two parser names are equal without regard to ASCII case.
bool SameName(const xmlChar* a, const char* b);

// The value of attribute name in a start tag's attribute list; nullptr if absent.
const xmlChar* Attribute(const xmlChar** attributes, const char* name);

}  // namespace kestrel
