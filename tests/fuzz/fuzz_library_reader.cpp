// Fuzzes the user library reader: the input is the bytes of one library file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/library_file.h"
#include "tests/fuzz/fuzz_support.h"

using kestrel::LibraryInfo;
using kestrel::fuzz::IsValidUtf8;

namespace {

void CheckTexts(const LibraryInfo& info) {
  KESTREL_FUZZ_CHECK(info.status == kestrel::LibraryStatus::Enabled || info.status == kestrel::LibraryStatus::Disabled,
                     "a status neither enabled nor disabled");
  // Everything the reader returns is shown by Qt: it must be UTF-8.
  for (const std::string* text : {&info.usedDlls, &info.helpFile, &info.pbVersion, &info.usedLibs})
    KESTREL_FUZZ_CHECK(IsValidUtf8(*text), "not UTF-8: " + *text);
  const kestrel::FunctionTable& table = info.table;
  for (const auto& f : table.functions) {
    KESTREL_FUZZ_CHECK(uint64_t{f.offset} + f.nameSize + f.parametersSize + f.descriptionSize <= table.texts.size(),
                       "a function text outside the store");
    KESTREL_FUZZ_CHECK(IsValidUtf8(std::string(table.name(f))) && IsValidUtf8(std::string(table.parameters(f))) &&
                           IsValidUtf8(std::string(table.description(f))),
                       "function text not UTF-8: " + std::string(table.name(f)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kFolder = "C:\\PB\\PureLibraries\\UserLibraries\\";
  const std::string path = kFolder + "MyLib";
  const auto info = kestrel::ParseLibraryData(data, size, path);
  if (info) CheckTexts(*info);

  // Keeping the hidden names apart changes nothing of the rest.
  kestrel::FunctionTable hidden;
  const auto withHidden = kestrel::ParseLibraryData(data, size, path, nullptr, &hidden);
  KESTREL_FUZZ_CHECK(info.has_value() == withHidden.has_value(), "asking for hidden names decided the header");
  if (info) {
    KESTREL_FUZZ_CHECK(info->table.functions.size() == withHidden->table.functions.size() &&
                           info->table.texts.size() == withHidden->table.texts.size(),
                       "asking for hidden names changed the functions");
    for (const auto& f : hidden.functions)
      KESTREL_FUZZ_CHECK(uint64_t{f.offset} + f.nameSize <= hidden.texts.size() && f.parametersSize == 0 &&
                             f.descriptionSize == 0 && IsValidUtf8(std::string(hidden.name(f))),
                         "a hidden name outside the store or not UTF-8");
  } else {
    KESTREL_FUZZ_CHECK(hidden.functions.empty(), "hidden names of no library");
  }

  // The file name decides which init/end functions are hidden; names come
  // from folder listings, so any bytes: take up to 15 from the end of the input.
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(data[size - 1] & 0x0F, size - 1);
  const std::string other = kFolder + std::string(reinterpret_cast<const char*>(data + size - 1 - n), n);
  const auto again = kestrel::ParseLibraryData(data, size, other);
  KESTREL_FUZZ_CHECK(info.has_value() == again.has_value(), "the file name decided whether it is a library");
  if (!again) return 0;
  CheckTexts(*again);
  // The name only hides functions; the header fields stay the same.
  KESTREL_FUZZ_CHECK(info->status == again->status && info->usedDlls == again->usedDlls &&
                         info->helpFile == again->helpFile && info->pbVersion == again->pbVersion &&
                         info->usedLibs == again->usedLibs,
                     "the file name changed a header field");
  return 0;
}
