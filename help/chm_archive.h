// Reading CHM help files: objects by path, the names in the file, and what
// the file's #SYSTEM record names (sitemap, keyword index, default topic).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct chmFile;

namespace kestrel {

// An open CHM file. Not for use from two threads at once; a second thread
// opens its own.
class ChmArchive {
 public:
  ~ChmArchive();
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;

  static std::unique_ptr<ChmArchive> Open(const std::string& hostPath);

  // The object at a path inside the file ("/page.html"), names compared
  // without regard to case as HTML Help does.
  std::optional<QByteArray> read(const QString& path) const;
  // The stored name of the object at path, found as read() finds it; empty
  // when there is none.
  QString find(const QString& path) const;

  // Every name in the file's directory, in stored order.
  const std::vector<QString>& names() const { return names_; }
  // The HTML pages: paths ("/...") ending in ".htm" or ".html", outside the
  // compiler's own "#" and "$" objects.
  std::vector<QString> pages() const;
  bool hasPages() const;

  // The default topic: what #SYSTEM names, else "/index.html", else the first page.
  QString defaultTopic() const;
  // The title #SYSTEM gives; may be empty.
  QString title() const { return title_; }
  // The table of contents (".hhc") and keyword index (".hhk") as paths
  // inside the file: those #SYSTEM names, else the first such file found.
  QString contentsFile() const { return contentsFile_; }
  QString indexFile() const { return indexFile_; }

 private:
  ChmArchive(struct chmFile* file, std::vector<QString> names);
  void readSystem();

  struct chmFile* file_;
  std::vector<QString> names_;
  QHash<QString, qsizetype> folded_;  // lower-cased name -> index in names_
  QString systemTopic_;
  QString title_;
  QString contentsFile_;
  QString indexFile_;
  uint64_t compressedExtent_ = 0;  // what of the compressed section can be read safely
};

// The names in a CHM file's directory, read from the file itself: every
// listing chunk in file order. chmlib's enumerator follows the chunk chain
// from the header's first-chunk field, which some compilers (Free Pascal's
// chmcmd among them) set one chunk too far, so the names of the first chunk
// would be missed. Nothing for a file that is no CHM file or whose headers
// are out of all reason (a directory beyond 32 MiB, chunks beyond 1 MiB):
// such a file is not handed to chmlib either, which would believe them.
std::optional<std::vector<std::string>> ListChmDirectory(const std::string& hostPath);

}  // namespace kestrel
