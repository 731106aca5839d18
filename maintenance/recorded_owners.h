// Whose files the installation's record says are whose, for an uninstall or
// a switch of one library: the name patterns take FooBar.res for Foo, the
// record knows better where it has seen the file put in place.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/installation.h"
#include "platform/files/files.h"
#include "platform/result.h"

namespace kestrel {

class RecordedOwners {
 public:
  // Knows nothing when records are not kept or there is no record yet; an
  // error when the record cannot be trusted. Reads only.
  static Result<RecordedOwners> Read(FileSystem& fs, const Installation& installation);

  // Whether the file at path (a full path) goes with library name; found:
  // name's patterns found it. A file the record has not seen goes by the
  // patterns; one that only other libraries' changes put there (and still
  // hold) never goes. One that a change gave name and other libraries
  // together (it named no library for it) goes with name when no other
  // owner is installed any more, else by the patterns, unless another
  // owner's longer name begins its file name as well (FooBar.res of an
  // archive of Foo and FooBar is FooBar's).
  bool goesWith(const std::string& path, const std::string& name, bool found) const;

  // The files (full paths) name's recorded changes put in place that are
  // still its and go with it, in the record's order; whether they are there
  // now is not looked at.
  std::vector<std::string> filesOf(const std::string& name) const;

 private:
  explicit RecordedOwners(std::string home) : home_(std::move(home)) {}
  std::string home_;
  // By the folded path below the installation folder: the folded names of
  // the libraries whose file it is.
  std::map<std::string, std::vector<std::string>> owners_;
  // By folded name: the files, as recorded, in the record's order.
  std::map<std::string, std::vector<std::string>> files_;
  // Folded names of the libraries that still have a recorded copy.
  std::set<std::string> installed_;
};

}  // namespace kestrel
