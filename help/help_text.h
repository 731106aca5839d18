// The texts of help files: pages and sitemaps were written in the Windows
// ANSI code page unless they declare their character set.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrel {

// The character set a page declares, lower-cased: a byte order mark, the
// encoding of an XML declaration or an HTML meta charset (in either of its
// forms) near the start. Empty when it declares none.
QByteArray DeclaredCharset(QByteArrayView bytes);

// A page or sitemap as text: in its declared character set, otherwise
// Windows-1252. As browsers do, "iso-8859-1" and "us-ascii" mean
// Windows-1252, and a page that claims UTF-8 but is no valid UTF-8 was
// written in Windows-1252 all the same.
QString DecodeHelpText(QByteArrayView bytes);

// Windows-1252 to text, for the names in the file's own records.
QString FromWindows1252(QByteArrayView bytes);

}  // namespace kestrel
