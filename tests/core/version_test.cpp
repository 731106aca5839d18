#include "catalogue/version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

TEST(VersionInference, GivesTheLabelOfTheLastMatchingRow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Gadget", "Unknown"},
      {"Gadget, Object", "Version 4"},
      // "Object" shuts out the version 3 rows, in either order
      {"Object, WindowExtension", "Version 4"},
      {"WindowExtension, Object", "Version 4"},
      {"MenuExtension", "Version 3"},
      {"Gadget, CDAudio, LibraryExtension", "Version 3"},
      {"WindowExtension, Xml", "Version 4.1+"},
      // the later row wins, not the later name
      {"Event, Object", "Version 4.5+"},
      {"Map, Ftp", "Version 4.4+"},
      {"Gadget3D, Scintilla", "Version 4.3+"},
      // case-sensitive, and a key only matches a name that ends with it
      {"object", "Unknown"},
      {"Objects, Xmlx", "Unknown"},
      {"SiteMap", "Version 4.4+"},
      {"MyObject, Gadget", "Version 4"},
  };
  for (const auto& [usedLibs, label] : cases) EXPECT_EQ(InferPbVersion(usedLibs, "Unknown"), label) << usedLibs;
}

TEST(VersionInference, KeepsTheGivenLabelWhenNothingMatches) {
  EXPECT_EQ(InferPbVersion("Gadget, Window", "Unknown"), "Unknown");
  EXPECT_EQ(InferPbVersion("", "Unknown"), "Unknown");
}

}  // namespace
}  // namespace kestrel
