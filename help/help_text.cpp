/*
 * Turns the raw bytes of a page or sitemap into a QString. DecodeHelpText gets a name from
 * DeclaredCharset and hands it to a QStringDecoder; no name, a Latin-1 or ASCII alias, a name Qt
 * has no decoder for, or malformed UTF-8 leads to FromWindows1252 instead. The search helpers work
 * on the undecoded bytes, in ranges whose end is exclusive, and no state outlives a call.
 */
#include "help/help_text.h"

#include "platform/ascii.h"

#include <QStringDecoder>
#include <algorithm>

namespace kestrel {

namespace {

// How far into a page its declaration is looked for; help pages put long
// comments and scripts into their heads.
constexpr qsizetype kPrescan = 16 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// Position of a lower-case ASCII needle in text[from, to), ignoring case; -1 if absent.
qsizetype FindNoCase(QByteArrayView text, QByteArrayView needle, qsizetype from, qsizetype to) {
  // The bound keeps text[at + i] below to, so callers must pass a to no greater than text.size().
  for (qsizetype at = from; at + needle.size() <= to; ++at) {
    qsizetype i = 0;
    while (i < needle.size() && AsciiLower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return -1;
}

// The value given to key ("key = 'value'") within text[from, to), lower-cased.
QByteArray ValueOf(QByteArrayView text, QByteArrayView key, qsizetype from, qsizetype to) {
  for (qsizetype at = FindNoCase(text, key, from, to); at != -1; at = FindNoCase(text, key, at + 1, to)) {
    qsizetype p = at + key.size();
    while (p < to && IsSpace(text[p])) ++p;
    // The key may also turn up as plain text: in content="charset" a quote follows it, not "=",
    // and the search goes on.
    if (p >= to || text[p] != '=') continue;
    ++p;
    while (p < to && (IsSpace(text[p]) || text[p] == '"' || text[p] == '\'')) ++p;
    const qsizetype start = p;
    while (p < to && IsNameChar(text[p])) ++p;
    if (p > start) return text.sliced(start, p - start).toByteArray().toLower();
  }
  return {};
}

// The comparison is exact, so charset must already be lower-case, as ValueOf returns it.
bool MeansWindows1252(const QByteArray& charset) {
  for (const char* alias : {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                            "latin-1", "l1", "us-ascii", "ascii", "ansi_x3.4-1968"})
    if (charset == alias) return true;
  return false;
}

bool IsAscii(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

QByteArray DeclaredCharset(QByteArrayView bytes) {
  // Byte order marks come first and so outrank a declaration; in UTF-16 the ASCII searches below
  // would miss one, with a zero byte beside each letter.
  if (bytes.startsWith("\xEF\xBB\xBF")) return "utf-8";
  if (bytes.startsWith("\xFF\xFE")) return "utf-16le";
  if (bytes.startsWith("\xFE\xFF")) return "utf-16be";
  const QByteArrayView head = bytes.first(std::min(bytes.size(), kPrescan));
  if (head.startsWith("<?xml")) {
    qsizetype end = head.indexOf("?>");
    if (end == -1) end = head.size();
    QByteArray value = ValueOf(head, "encoding", 0, end);
    if (!value.isEmpty()) return value;
  }
  for (qsizetype at = FindNoCase(head, "<meta", 0, head.size()); at != -1;
       at = FindNoCase(head, "<meta", at + 5, head.size())) {
    qsizetype end = head.indexOf('>', at);
    // A tag still open where the prescan ends is searched as far as it goes.
    if (end == -1) end = head.size();
    QByteArray value = ValueOf(head, "charset", at, end);
    if (!value.isEmpty()) return value;
  }
  return {};
}

QString FromWindows1252(QByteArrayView bytes) {
  // ASCII bytes read the same in both sets, so no decoder is needed.
  if (IsAscii(bytes)) return QString::fromLatin1(bytes);
  QStringDecoder decoder("windows-1252");
  if (!decoder.isValid()) return QString::fromLatin1(bytes);  // Qt without ICU: the nearest it has
  return decoder.decode(bytes);
}

QString DecodeHelpText(QByteArrayView bytes) {
  const QByteArray charset = DeclaredCharset(bytes);
  if (charset.isEmpty() || MeansWindows1252(charset)) return FromWindows1252(bytes);
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) return FromWindows1252(bytes);
  QString text = decoder.decode(bytes);
  // hasError() tells of the decoding just done, so it has to follow decode(). Other character sets
  // keep their text despite errors.
  if (decoder.hasError() && (charset == "utf-8" || charset == "utf8")) return FromWindows1252(bytes);
  return text;
}

}  // namespace kestrel
