// The archives the benchmarks install and read: a library with many
// examples, in one folder or ten to a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/fixtures/zip_builder.h"

namespace kestrel::bench {

// The bytes of the library BigLib.
const std::string& LibraryBytes();
// 50 to 100 bytes that differ from example to example, as real examples do.
std::string ExampleText(int i);
// "Example00042.pb".
std::string ExampleName(int i);
// Where example i lies below Examples/: all in the library's folder, or ten
// to a folder over Set0000, Set0001...
std::string ExampleFolder(int i, bool manyFolders);

// An entry of an archive: deflated (8) or stored (0).
fixtures::ZipEntrySpec Entry(std::string name, std::string data, int method = 8);
// Writes the archive of the entries, patched before it is written; its size.
uint64_t WriteArchive(const std::filesystem::path& file, const std::vector<fixtures::ZipEntrySpec>& entries,
                      const std::function<void(std::string&)>& patch = {});
// The library BigLib, then `files` deflated examples (zip64 end records from
// 65,535 entries on, as Info-ZIP's unzip wants them); its size.
uint64_t WriteExamplesArchive(const std::filesystem::path& file, int files, bool manyFolders);

}  // namespace kestrel::bench
