// The JSON documents of `kestrel --json`, one a command, as
// docs/cli-json.md describes their fields.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conflicts.h"
#include "catalogue/health.h"
#include "cli/shown_paths.h"
#include "common/installation.h"
#include "installer/install_compare.h"
#include "installer/install_conflicts.h"
#include "installer/install_plan.h"
#include "platform/files/files.h"
#include "platform/interaction.h"
#include "record/record.h"
#include "record/record_reading.h"

namespace kestrel {

using Json = nlohmann::json;

// Values go into a document as the words the text form shows (StatusText,
// SubsystemTag), never as their numbers.
void to_json(Json&, LibraryStatus) = delete;
void to_json(Json&, Subsystem) = delete;

// The document on standard output. JSON escapes the C0 controls already;
// DEL and the C1 controls, which it may leave as they are, are escaped too,
// so that no text reaches a terminal raw. They only occur inside strings.
// Bytes that are no UTF-8 become U+FFFD.
void PrintJson(const Json& object);

Json WhereJson(ShownPaths& shown, const Installation& installation);
Json ListJson(ShownPaths& shown, const Catalogue& catalogue);
Json InfoJson(FileSystem& fs, Interaction& ui, ShownPaths& shown, const Catalogue& catalogue, const std::string& name);
Json ConflictsJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<FunctionConflict>& conflicts);
// The libraries of those catalogue entries that declare a function.
Json ProvidesJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<size_t>& entries);
Json ProblemsJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<LibraryProblem>& problems);
Json FilesJson(ShownPaths& shown, const std::string& home, const std::string& name, bool recorded,
               const std::vector<std::string>& paths);
Json VerifyJson(ShownPaths& shown, const std::string& home, const std::vector<std::pair<std::string, std::string>>& found,
                const std::vector<std::string>& notRecorded);
Json HistoryJson(const std::vector<RecordedChange>& changes);
// The installed libraries with what the record knows of them.
Json ExportJson(const Catalogue& catalogue, const std::vector<RecordedChange>& changes);
Json PlanJson(ShownPaths& shown, const Catalogue& catalogue, const InstallPlan& plan, const std::string& archive,
              const std::vector<InstallConflict>& conflicts, const InstallComparison& comparison);

}  // namespace kestrel
