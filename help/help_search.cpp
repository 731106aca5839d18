#include "help/help_search.h"

#include <algorithm>
#include <cmath>
#include <QHash>
#include <string>

#include "help/chm_archive.h"
#include "help/help_text.h"
#include "help/html_parser.h"

namespace kestrel {

namespace {

// Word characters: letters, digits, private-use characters, and the marks
// that accents are made of.
bool IsWordChar(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
  return c.isLetterOrNumber() || c.isMark() || c.category() == QChar::Other_PrivateUse || c.isSurrogate();
}

// The form under which words are compared: case and accents folded away.
// Most words of a manual are ASCII and take the short way.
void Fold(QStringView word, std::u16string& out) {
  out.clear();
  bool ascii = true;
  for (QChar c : word) ascii = ascii && c.unicode() < 0x80;
  if (ascii) {
    out.reserve(static_cast<size_t>(word.size()));
    for (QChar c : word) {
      const char16_t u = c.unicode();
      out.push_back(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u);
    }
    return;
  }
  const QString decomposed = word.toString().toCaseFolded().normalized(QString::NormalizationForm_KD);
  for (QChar c : decomposed)
    if (!c.isMark()) out.push_back(c.unicode());
}

std::u16string Fold(QStringView word) {
  std::u16string out;
  Fold(word, out);
  return out;
}

// Calls found(start, length) for each word of text.
template <typename Found>
void ForEachWord(QStringView text, Found&& found) {
  for (qsizetype i = 0; i < text.size();) {
    if (!IsWordChar(text[i])) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    found(start, i - start);
  }
}

// A word of a query, folded; with a "*" after it, a prefix.
struct QueryWord {
  std::u16string folded;
  bool prefix;
  bool matches(const std::u16string& word) const {
    return prefix ? word.starts_with(folded) : word == folded;
  }
};

std::vector<QueryWord> QueryWords(const QString& query) {
  std::vector<QueryWord> words;
  ForEachWord(query, [&](qsizetype start, qsizetype length) {
    const bool prefix = start + length < query.size() && query[start + length] == u'*';
    // Accents alone fold to nothing, which as a prefix would match every word.
    if (std::u16string folded = Fold(QStringView(query).sliced(start, length)); !folded.empty())
      words.push_back({std::move(folded), prefix});
  });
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

// BM25 as search engines use it, titles weighing ten times the text.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kTitleWeight = 10.0;
// Words in a result's snippet, and at most this many before its first hit.
constexpr size_t kSnippetWords = 12;
constexpr size_t kSnippetLead = 3;

// The words of the text around those of the query, each of these between
// \x02 and \x03: the run of words holding the most of them, or the title
// when the text holds none.
QString Snippet(const QString& text, const QString& title, const std::vector<QueryWord>& query) {
  struct Word {
    qsizetype start;
    qsizetype length;
    int matched;  // the query word, or -1
  };
  for (const QString* source : {&text, &title}) {
    std::vector<Word> words;
    std::u16string folded;
    bool any = false;
    ForEachWord(*source, [&](qsizetype start, qsizetype length) {
      Fold(QStringView(*source).sliced(start, length), folded);
      int matched = -1;
      for (size_t q = 0; q < query.size() && matched == -1; ++q)
        if (query[q].matches(folded)) matched = static_cast<int>(q);
      words.push_back({start, length, matched});
      any = any || matched != -1;
    });
    if (!any) continue;
    // Most different words of the query first, then most hits; the first such run.
    size_t best = 0;
    long bestScore = -1;
    std::vector<char> found(query.size());
    for (size_t first = 0; first < words.size(); ++first) {
      std::fill(found.begin(), found.end(), 0);
      long score = 0;
      for (size_t i = first; i < std::min(words.size(), first + kSnippetWords); ++i) {
        if (words[i].matched == -1) continue;
        score += found[static_cast<size_t>(words[i].matched)] ? 1 : 1000;
        found[static_cast<size_t>(words[i].matched)] = 1;
      }
      if (score > bestScore) best = first, bestScore = score;
    }
    size_t firstHit = best;
    while (words[firstHit].matched == -1) ++firstHit;
    // A run may as well begin shortly before its first hit: it keeps them all.
    if (firstHit > best + kSnippetLead)
      best = std::min(firstHit - kSnippetLead, words.size() > kSnippetWords ? words.size() - kSnippetWords : 0);
    const size_t end = std::min(words.size(), best + kSnippetWords);
    QString snippet;
    if (best > 0) snippet += QChar(0x2026);
    qsizetype at = words[best].start;
    for (size_t i = best; i < end; ++i) {
      snippet += QStringView(*source).sliced(at, words[i].start - at);
      const QStringView word = QStringView(*source).sliced(words[i].start, words[i].length);
      if (words[i].matched == -1) {
        snippet += word;
      } else {
        snippet += QChar(0x02) + word.toString() + QChar(0x03);
      }
      at = words[i].start + words[i].length;
    }
    if (end < words.size()) snippet += QChar(0x2026);
    return snippet;
  }
  return {};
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

struct HelpSearchIndex::Data {
  struct Page {
    QString path;
    QString title;
    QString text;
    int words = 0;  // title and text
  };
  // A word on a page: how often in the title and in the text.
  struct Posting {
    int32_t page;
    uint16_t inTitle;
    uint16_t inText;
  };
  struct Pending {
    int32_t word;
    Posting posting;
  };

  std::vector<Page> pages;
  long long words = 0;
  QHash<QString, int32_t> wordIds;
  std::vector<QString> wordOf;  // by id
  // Postings of the pages added since the last finish(), in page order; by
  // id, the last page a word was on and where its posting for it is.
  std::vector<Pending> pending;
  std::vector<int32_t> lastPage;
  std::vector<uint32_t> lastSlot;
  // After finish(), word id's postings are postings[offsets[id]] up to
  // postings[offsets[id + 1]], in page order: one run through memory.
  std::vector<uint32_t> offsets{0};
  std::vector<Posting> postings;
  std::vector<int32_t> sorted;  // ids in the order of their words, for prefixes
  bool finished = true;

  void addWords(QStringView text, int32_t page, bool title, std::u16string& folded) {
    ForEachWord(text, [&](qsizetype start, qsizetype length) {
      Fold(text.sliced(start, length), folded);
      if (folded.empty()) return;
      // Looked up in place; only a new word is copied.
      const QString key =
          QString::fromRawData(reinterpret_cast<const QChar*>(folded.data()), static_cast<qsizetype>(folded.size()));
      auto found = wordIds.constFind(key);
      int32_t id;
      if (found != wordIds.constEnd()) {
        id = *found;
      } else {
        id = static_cast<int32_t>(wordOf.size());
        wordOf.emplace_back(key.constData(), key.size());
        wordIds.insert(wordOf.back(), id);
        lastPage.push_back(-1);
        lastSlot.push_back(0);
      }
      const auto i = static_cast<size_t>(id);
      if (lastPage[i] != page) {
        lastPage[i] = page;
        lastSlot[i] = static_cast<uint32_t>(pending.size());
        pending.push_back({id, {page, 0, 0}});
      }
      Posting& posting = pending[lastSlot[i]].posting;
      uint16_t& count = title ? posting.inTitle : posting.inText;
      if (count < UINT16_MAX) ++count;
      ++pages.back().words;
    });
  }

  // The new postings go after the old ones of each word.
  void merge() {
    const size_t count = wordOf.size();
    std::vector<uint32_t> merged(count + 1, 0);
    for (size_t id = 0; id < count; ++id)
      merged[id + 1] = id + 1 < offsets.size() ? offsets[id + 1] - offsets[id] : 0;
    for (const Pending& p : pending) ++merged[static_cast<size_t>(p.word) + 1];
    for (size_t id = 0; id < count; ++id) merged[id + 1] += merged[id];
    std::vector<Posting> all(merged[count]);
    std::vector<uint32_t> next(merged.begin(), merged.end() - 1);
    for (size_t id = 0; id + 1 < offsets.size(); ++id)
      for (uint32_t k = offsets[id]; k < offsets[id + 1]; ++k) all[next[id]++] = postings[k];
    for (const Pending& p : pending) all[next[static_cast<size_t>(p.word)]++] = p.posting;
    offsets = std::move(merged);
    postings = std::move(all);
    pending.clear();
    pending.shrink_to_fit();
    std::fill(lastPage.begin(), lastPage.end(), -1);
  }

  // The ids of the words a query word matches.
  std::vector<int32_t> matching(const QueryWord& word) const {
    const QString folded = QString::fromStdU16String(word.folded);
    if (!word.prefix) {
      const auto found = wordIds.constFind(folded);
      return found == wordIds.constEnd() ? std::vector<int32_t>{} : std::vector<int32_t>{*found};
    }
    std::vector<int32_t> ids;
    auto at = std::lower_bound(sorted.begin(), sorted.end(), folded,
                               [this](int32_t id, const QString& prefix) { return wordOf[size_t(id)] < prefix; });
    for (; at != sorted.end() && wordOf[size_t(*at)].startsWith(folded); ++at) ids.push_back(*at);
    return ids;
  }
};

HelpSearchIndex::HelpSearchIndex() : d_(std::make_unique<Data>()) {}

HelpSearchIndex::~HelpSearchIndex() = default;

int HelpSearchIndex::pageCount() const { return static_cast<int>(d_->pages.size()); }

void HelpSearchIndex::add(const QString& path, const PageText& page) {
  const auto index = static_cast<int32_t>(d_->pages.size());
  d_->pages.push_back({path, page.title, page.text, 0});
  std::u16string folded;
  d_->addWords(page.title, index, true, folded);
  d_->addWords(page.text, index, false, folded);
  d_->words += d_->pages.back().words;
  d_->finished = false;
}

void HelpSearchIndex::finish() {
  if (d_->finished) return;
  d_->merge();
  d_->sorted.resize(d_->wordOf.size());
  for (size_t id = 0; id < d_->sorted.size(); ++id) d_->sorted[id] = static_cast<int32_t>(id);
  std::sort(d_->sorted.begin(), d_->sorted.end(),
            [this](int32_t a, int32_t b) { return d_->wordOf[size_t(a)] < d_->wordOf[size_t(b)]; });
  d_->finished = true;
}

std::vector<SearchHit> HelpSearchIndex::search(const QString& query, int limit) {
  finish();
  std::vector<SearchHit> hits;
  const std::vector<QueryWord> words = QueryWords(query);
  const size_t pages = d_->pages.size();
  if (words.empty() || pages == 0 || limit <= 0) return hits;
  const double averageWords = std::max(1.0, double(d_->words) / double(pages));

  // One word after the other: a page stays in while it holds every word so
  // far; each word adds its share of the page's score.
  std::vector<int32_t> held(pages, 0);   // words of the query the page holds
  std::vector<int32_t> seen(pages, -1);  // the last word found on the page
  std::vector<double> weight(pages, 0.0);
  std::vector<double> score(pages, 0.0);
  std::vector<int32_t> kept;
  for (int32_t w = 0; w < static_cast<int32_t>(words.size()); ++w) {
    kept.clear();
    int pagesWithWord = 0;
    for (int32_t id : d_->matching(words[static_cast<size_t>(w)])) {
      for (uint32_t k = d_->offsets[size_t(id)]; k < d_->offsets[size_t(id) + 1]; ++k) {
        const Data::Posting& posting = d_->postings[k];
        const auto page = static_cast<size_t>(posting.page);
        const bool first = seen[page] != w;
        if (first) {
          seen[page] = w;
          ++pagesWithWord;
        }
        if (held[page] != w) continue;
        if (first) {
          kept.push_back(posting.page);
          weight[page] = 0;
        }
        weight[page] += kTitleWeight * posting.inTitle + posting.inText;
      }
    }
    if (kept.empty()) return hits;
    // Words on most pages tell little; they still count for something.
    double idf = std::log((double(pages) - pagesWithWord + 0.5) / (pagesWithWord + 0.5));
    if (idf <= 0) idf = 1e-6;
    for (int32_t page : kept) {
      const auto p = static_cast<size_t>(page);
      const double length = kB * d_->pages[p].words / averageWords;
      score[p] += idf * weight[p] * (kK1 + 1) / (weight[p] + kK1 * (1 - kB + length));
      ++held[p];
    }
  }

  const auto better = [&score](int32_t a, int32_t b) {
    return score[static_cast<size_t>(a)] != score[static_cast<size_t>(b)] ? score[static_cast<size_t>(a)] > score[static_cast<size_t>(b)]
                                                                        : a < b;
  };
  const size_t shown = std::min(kept.size(), static_cast<size_t>(limit));
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(), better);
  hits.reserve(shown);
  for (size_t i = 0; i < shown; ++i) {
    const Data::Page& page = d_->pages[static_cast<size_t>(kept[i])];
    hits.push_back({page.path, page.title.isEmpty() ? page.path : page.title, Snippet(page.text, page.title, words)});
  }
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
    const QString term = QString::fromStdU16String(word.folded) + (word.prefix ? QStringLiteral("*") : QString());
    if (!terms.contains(term)) terms << term;
  }
  return terms;
}

std::vector<std::pair<qsizetype, qsizetype>> FindSearchHits(const QString& text, const QStringList& terms) {
  std::vector<std::pair<qsizetype, qsizetype>> hits;
  if (terms.isEmpty()) return hits;
  std::vector<QueryWord> words;
  for (const QString& term : terms) {
    const bool prefix = term.endsWith(u'*');
    words.push_back({(prefix ? term.chopped(1) : term).toStdU16String(), prefix});
  }
  std::u16string folded;
  ForEachWord(text, [&](qsizetype start, qsizetype length) {
    Fold(QStringView(text).sliced(start, length), folded);
    if (std::any_of(words.begin(), words.end(), [&folded](const QueryWord& w) { return w.matches(folded); }))
      hits.emplace_back(start, length);
  });
  return hits;
}

}  // namespace kestrel
