#include "catalogue/version.h"

#include <array>
#include <string_view>

namespace kestrel {

namespace {

struct VersionRow {
  std::string_view key;  // a compiler library name followed by a comma
  std::string_view label;
};

// Ascending by version: the last matching row wins. Rows 2 to 5 name version 3
// libraries and only count when "Object" (version 4) is not used.
constexpr std::array<VersionRow, 25> kVersionRows{{
    {"Object,", "Version 4"},
    {"WindowExtension,", "Version 3"},
    {"MenuExtension,", "Version 3"},
    {"LibraryExtension,", "Version 3"},
    {"CDAudio,", "Version 3"},
    {"DatabaseODBC,", "Version 4.1+"},
    {"Xml,", "Version 4.1+"},
    {"DragDrop,", "Version 4.1+"},
    {"Scintilla,", "Version 4.1+"},
    {"DatabaseSQLite,", "Version 4.2+"},
    {"RegularExpression,", "Version 4.2+"},
    {"SoundPluginFLAC,", "Version 4.2+"},
    {"SerialPort,", "Version 4.2+"},
    {"Ftp,", "Version 4.2+"},
    {"Http,", "Version 4.2+"},
    {"Mail,", "Version 4.2+"},
    {"ImagePluginJPEG2000,", "Version 4.3+"},
    {"ButtonImageGadgetNoSkin,", "Version 4.3+"},
    {"Gadget3D,", "Version 4.3+"},
    {"Window3D,", "Version 4.3+"},
    {"AlphaImage,", "Version 4.4+"},
    {"DatabasePostgreSQL,", "Version 4.4+"},
    {"ImagePluginBMP,", "Version 4.4+"},
    {"Map,", "Version 4.4+"},
    {"Event,", "Version 4.5+"},
}};

}  // namespace

std::string InferPbVersion(const std::string& usedLibs, std::string label) {
  // With a comma after the last name every used name is followed by one, so a
  // key matches a name equal to (or ending in) its library name.
  const std::string search = usedLibs + ",";
  const auto found = [&](const VersionRow& row) { return search.find(row.key) != std::string::npos; };

  if (found(kVersionRows[0])) {
    label = kVersionRows[0].label;
  } else {
    for (size_t i = 1; i <= 4; ++i)
      if (found(kVersionRows[i])) label = kVersionRows[i].label;
  }
  for (size_t i = 5; i < kVersionRows.size(); ++i)
    if (found(kVersionRows[i])) label = kVersionRows[i].label;
  return label;
}

}  // namespace kestrel
