// Character sets of help pages, and the text the search takes from a page.
#include <gtest/gtest.h>

#include "help/help_search.h"
#include "help/help_text.h"

namespace kestrel {
namespace {

// Checks how the bytes of a help page become text. DeclaredCharset reports what the page claims,
// and DecodeHelpText decides how to decode it, falling back to Windows-1252 when the claim is
// absent, unknown or false. The second test runs ExtractPageText over a whole page to see which
// parts reach the search.
TEST(HelpText, PagesAreWindows1252UnlessTheyDeclareOtherwise) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* charset;
    QString text;  // of the part after the head
  };
  const QString cafe = QStringLiteral("Caf\u00E9 \u201Cquoted\u201D \u20AC");
  // The quotes and the euro sign lie between 0x80 and 0x9F, where ISO-8859-1 has control codes, so
  // they tell it apart from Windows-1252.
  const QByteArray ansi = "Caf\xE9 \x93quoted\x94 \x80";
  const QByteArray utf8 = cafe.toUtf8();
  const std::vector<Case> cases = {
      {"no declaration", "<p>" + ansi, "", cafe},
      {"no declaration, though the bytes would pass for UTF-8", "<p>Caf\xC3\xA9", "", QStringLiteral("Caf\u00C3\u00A9")},
      {"meta charset", "<meta charset='UTF-8'><p>" + utf8, "utf-8", cafe},
      {"meta http-equiv", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\"><p>" + utf8,
       "utf-8", cafe},
      {"XML declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><p>" + utf8, "utf-8", cafe},
      {"byte order mark", "\xEF\xBB\xBF<p>" + utf8, "utf-8", cafe},
      {"ISO-8859-1 means Windows-1252", "<meta charset=\"iso-8859-1\"><p>" + ansi, "iso-8859-1", cafe},
      {"a claim of UTF-8 that is false", "<meta charset=utf-8><p>" + ansi, "utf-8", cafe},
      {"an unknown character set", "<meta charset=\"x-nonsense\"><p>" + ansi, "x-nonsense", cafe},
      {"another code page", "<meta charset=\"windows-1251\"><p>\xCF\xF0\xE8", "windows-1251",
       QStringLiteral("\u041F\u0440\u0438")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeclaredCharset(c.bytes).toStdString(), c.charset) << c.what;
    const QString text = DecodeHelpText(c.bytes);
    EXPECT_EQ(text.mid(text.indexOf(u"<p>") + 3).toStdString(), c.text.toStdString()) << c.what;
  }
}

TEST(HelpText, PageTextIsWhatAReaderSees) {
  // A line break or a block separates words, but inline tags do not: "th<b>re</b>e" stays one
  // word. The byte 0xE9 has no declaration and is read as Windows-1252.
  const PageText page = ExtractPageText(
      "<html><head><title> Demo\n &amp; more </title><style>p { color: red }</style>"
      "<script>var hidden = 1;</script></head><body><h1>Head</h1><p>One<br>two</p><div>th<b>re</b>e</div>"
      "<!-- a comment --><p>Caf\xE9</p></body></html>");
  EXPECT_EQ(page.title.toStdString(), "Demo & more");
  EXPECT_EQ(page.text.toStdString(), "Head One two three Caf\xC3\xA9");
}

}  // namespace
}  // namespace kestrel
