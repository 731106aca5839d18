// Refresh of a large catalogue against reading the same files with cat.
//
//   refresh_bench [LIBRARIES...]   (default: 200 2000)
//
// For each size it writes an installation of that many libraries of 200
// functions each (a third of them with subsystem copies), then times, in the
// same run, `cat` of every library file, the catalogue rebuild alone, and the
// refresh of the window program (rebuild, refill of the library list with its
// column sizing and selection, information view), offscreen. Each figure is
// the median of several rounds over a warm page cache.
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/manager.h"
#include "bench/support/harness.h"
#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "catalogue/catalogue.h"
#include "platform/files/host_files.h"
#include "ui/application.h"
#include "tools/fixtures/library_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using Clock = std::chrono::steady_clock;

class Silent : public Interaction {
 public:
  void message(const std::string&, const std::string&, MessageIcon, const std::string&) override {}
  bool askYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
};

std::vector<fs::path> MakeInstallation(const fs::path& home, int libraries) {
  std::vector<fs::path> files;
  for (int i = 0; i < libraries; ++i) {
    fixtures::LibrarySpec spec;
    spec.dlls = {"kernel32.dll", "user32.dll"};
    spec.helpFile = "Lib" + std::to_string(i) + ".chm";
    spec.libs = {"Gadget", "Object", "Xml", "Map"};
    spec.functions.reserve(200);
    for (int f = 0; f < 200; ++f) {
      fixtures::FunctionSpec fn;
      fn.name = "Lib" + std::to_string(i) + "Function" + std::to_string(f);
      fn.skipBytes = std::string(6, '\x01');
      fn.padding = f % 3;
      fn.prototype = "(Handle.l, Text$, Flags = 0) - Does the work number " + std::to_string(f);
      spec.functions.push_back(std::move(fn));
    }
    const std::string bytes = fixtures::BuildLibrary(spec);
    const std::string name = "BenchLib" + std::to_string(i);
    files.push_back(fixtures::WriteMainLibrary(home, name, bytes, i % 10 == 0 ? "Group" : ""));
    if (i % 3 == 0) {
      fixtures::WriteSubsystemCopy(home, fixtures::Subsystem::ThreadSafe, name, bytes);
      fixtures::WriteSubsystemCopy(home, fixtures::Subsystem::Unicode, name, bytes, true);
    }
  }
  return files;
}

double CatSeconds(const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"cat"};
  for (const auto& f : files) args.push_back(f.string());
  return bench::Run(args).wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  bench::SetFailureContext("refresh_bench");
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
  if (sizes.empty()) sizes = {200, 2000};

  const fs::path root = fs::temp_directory_path() / ("kestrel-bench-" + std::to_string(getpid()));
  std::vector<std::vector<fs::path>> installs;
  for (int n : sizes) installs.push_back(MakeInstallation(root / std::to_string(n), n));
  // Folder listings are only cached once a folder has been left alone for a
  // moment; a real installation is not written a second before a refresh.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  std::printf("%10s %10s %12s %8s %12s %8s\n", "libraries", "cat ms", "rebuild ms", "ratio", "window ms", "ratio");
  std::vector<double> refreshTimes;
  for (size_t s = 0; s < sizes.size(); ++s) {
    HostFileSystem files;
    Silent silent;
    const Installation installation((root / std::to_string(sizes[s])).string() + "/");
    Catalogue catalogue;
    const Registry registry(root.string());
    Manager manager(files, silent, registry);
    manager.start({installation.home()});
    std::vector<double> cat, refresh, window;
    for (int round = 0; round < 7; ++round) {
      cat.push_back(CatSeconds(installs[s]));
      auto start = Clock::now();
      catalogue = ReadCatalogue(files, silent, installation);
      refresh.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      manager.refreshCatalogue(Manager::Selection::Keep);
      window.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double c = bench::Median(cat), r = bench::Median(refresh), w = bench::Median(window);
    refreshTimes.push_back(w);
    std::printf("%10d %10.1f %12.1f %8.2f %12.1f %8.2f\n", sizes[s], c * 1000, r * 1000, r / c, w * 1000, w / c);
    if (catalogue.entries.size() != static_cast<size_t>(sizes[s]))
      std::printf("  unexpected catalogue size %zu\n", catalogue.entries.size());
  }
  if (sizes.size() >= 2)
    std::printf("window refresh scaling %dx libraries: %.2fx time\n", sizes.back() / sizes.front(), refreshTimes.back() / refreshTimes.front());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
