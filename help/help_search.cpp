#include "help/help_search.h"

#include <sqlite3.h>

#include "help/chm_archive.h"
#include "help/help_text.h"
#include "help/html_parser.h"

namespace kestrel {

namespace {

// Word characters as SQLite's unicode61 tokenizer sees them: letters,
// digits, private-use characters, and the marks that accents are made of.
bool IsWordChar(QChar c) {
  return c.isLetterOrNumber() || c.isMark() || c.category() == QChar::Other_PrivateUse || c.isSurrogate();
}

// The form under which the tokenizer compares words (remove_diacritics 2).
QString Fold(QStringView word) {
  const QString decomposed = word.toString().toCaseFolded().normalized(QString::NormalizationForm_KD);
  QString folded;
  folded.reserve(decomposed.size());
  for (QChar c : decomposed)
    if (!c.isMark()) folded += c;
  return folded;
}

struct QueryWord {
  QStringView text;
  bool prefix;
};

std::vector<QueryWord> QueryWords(const QString& query) {
  std::vector<QueryWord> words;
  for (qsizetype i = 0; i < query.size();) {
    if (!IsWordChar(query[i])) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < query.size() && IsWordChar(query[i])) ++i;
    words.push_back({QStringView(query).sliced(start, i - start), i < query.size() && query[i] == u'*'});
  }
  return words;
}

// Page text gathered from the parser's events.
struct TextCollector {
  PageText page;
  int hidden = 0;  // inside script or style
  int inTitle = 0;
  QByteArray text;
  QByteArray title;
};

bool IsHidden(const xmlChar* name) {
  return SameName(name, "script") || SameName(name, "style") || SameName(name, "noscript");
}

// Elements whose edges part words, though no space stands there in the source.
bool PartsWords(const xmlChar* name) {
  for (const char* tag : {"p", "br", "div", "li", "td", "th", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "dt", "dd",
                          "pre", "hr", "table", "ul", "ol", "blockquote", "title"})
    if (SameName(name, tag)) return true;
  return false;
}

void OnTextStart(void* context, const xmlChar* name, const xmlChar**) {
  auto* c = static_cast<TextCollector*>(context);
  if (IsHidden(name)) ++c->hidden;
  if (SameName(name, "title")) ++c->inTitle;
  if (PartsWords(name)) c->text += ' ';
}

void OnTextEnd(void* context, const xmlChar* name) {
  auto* c = static_cast<TextCollector*>(context);
  if (IsHidden(name) && c->hidden > 0) --c->hidden;
  if (SameName(name, "title") && c->inTitle > 0) --c->inTitle;
  if (PartsWords(name)) c->text += ' ';
}

void OnText(void* context, const xmlChar* chars, int length) {
  auto* c = static_cast<TextCollector*>(context);
  if (c->hidden > 0) return;
  if (c->inTitle > 0) {
    c->title.append(reinterpret_cast<const char*>(chars), length);
  } else {
    c->text.append(reinterpret_cast<const char*>(chars), length);
  }
}

QString Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

}  // namespace

PageText ExtractPageText(QByteArrayView page) {
  TextCollector collector;
  htmlSAXHandler handler{};
  handler.startElement = OnTextStart;
  handler.endElement = OnTextEnd;
  handler.characters = OnText;
  handler.cdataBlock = OnText;
  ParseHtml(DecodeHelpText(page).toUtf8(), handler, &collector);
  return {QString::fromUtf8(collector.title).simplified(), QString::fromUtf8(collector.text).simplified()};
}

HelpSearchIndex::HelpSearchIndex() {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Titles weigh ten times the body in the ranking.
  sqlite3_exec(db_,
               "CREATE VIRTUAL TABLE page USING fts5(title, body, path UNINDEXED,"
               " tokenize = 'unicode61 remove_diacritics 2');"
               "INSERT INTO page(page, rank) VALUES('rank', 'bm25(10.0, 1.0)');",
               nullptr, nullptr, nullptr);
}

HelpSearchIndex::~HelpSearchIndex() {
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

void HelpSearchIndex::add(const QString& path, const PageText& page) {
  if (!db_) return;
  if (!inTransaction_) inTransaction_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!insert_ &&
      sqlite3_prepare_v2(db_, "INSERT INTO page(title, body, path) VALUES(?1, ?2, ?3)", -1, &insert_, nullptr) !=
          SQLITE_OK)
    return;
  sqlite3_stmt* insert = insert_;
  const QByteArray title = page.title.toUtf8(), body = page.text.toUtf8(), where = path.toUtf8();
  sqlite3_bind_text(insert, 1, title.constData(), static_cast<int>(title.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, body.constData(), static_cast<int>(body.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, where.constData(), static_cast<int>(where.size()), SQLITE_STATIC);
  if (sqlite3_step(insert) == SQLITE_DONE) ++pages_;
  sqlite3_reset(insert);
}

void HelpSearchIndex::finish() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  if (inTransaction_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  inTransaction_ = false;
}

std::vector<SearchHit> HelpSearchIndex::search(const QString& query, int limit) {
  finish();
  // Each word becomes a quoted string, so that nothing the user types acts
  // as FTS5 syntax; all words must be on the page.
  QString match;
  for (const QueryWord& word : QueryWords(query)) {
    if (!match.isEmpty()) match += u' ';
    match += u'"' + word.text.toString() + u'"';
    if (word.prefix) match += u'*';
  }
  std::vector<SearchHit> hits;
  if (!db_ || match.isEmpty()) return hits;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT path, title, snippet(page, -1, char(2), char(3), '\xE2\x80\xA6', 12) FROM page"
                         " WHERE page MATCH ?1 ORDER BY rank LIMIT ?2",
                         -1, &select, nullptr) != SQLITE_OK)
    return hits;
  const QByteArray text = match.toUtf8();
  sqlite3_bind_text(select, 1, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_int(select, 2, limit);
  while (sqlite3_step(select) == SQLITE_ROW) {
    SearchHit hit{Column(select, 0), Column(select, 1), Column(select, 2)};
    if (hit.title.isEmpty()) hit.title = hit.path;
    hits.push_back(std::move(hit));
  }
  sqlite3_finalize(select);
  return hits;
}

std::unique_ptr<HelpSearchIndex> BuildHelpSearchIndex(const std::string& hostPath, const std::atomic<bool>& cancel,
                                                      const std::function<void(int, int)>& progress) {
  const auto archive = ChmArchive::Open(hostPath);
  return archive ? BuildHelpSearchIndex(*archive, cancel, progress) : nullptr;
}

std::unique_ptr<HelpSearchIndex> BuildHelpSearchIndex(const ChmArchive& archive, const std::atomic<bool>& cancel,
                                                      const std::function<void(int, int)>& progress) {
  const std::vector<QString> pages = archive.pages();
  const int total = static_cast<int>(pages.size());
  auto index = std::make_unique<HelpSearchIndex>();
  int done = 0;
  for (const QString& path : pages) {
    if (cancel.load(std::memory_order_relaxed)) return nullptr;
    if (const auto bytes = archive.read(path)) index->add(path, ExtractPageText(*bytes));
    ++done;
    if (progress && (done % 50 == 0 || done == total)) progress(done, total);
  }
  index->finish();
  return index;
}

QStringList SearchTerms(const QString& query) {
  QStringList terms;
  for (const QueryWord& word : QueryWords(query)) {
    const QString term = Fold(word.text) + (word.prefix ? QStringLiteral("*") : QString());
    if (!terms.contains(term)) terms << term;
  }
  return terms;
}

std::vector<std::pair<qsizetype, qsizetype>> FindSearchHits(const QString& text, const QStringList& terms) {
  std::vector<std::pair<qsizetype, qsizetype>> hits;
  if (terms.isEmpty()) return hits;
  for (qsizetype i = 0; i < text.size();) {
    if (!IsWordChar(text[i])) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    const QString word = Fold(QStringView(text).sliced(start, i - start));
    for (const QString& term : terms) {
      const bool prefix = term.endsWith(u'*');
      if (prefix ? word.startsWith(QStringView(term).chopped(1)) : word == term) {
        hits.emplace_back(start, i - start);
        break;
      }
    }
  }
  return hits;
}

}  // namespace kestrel
