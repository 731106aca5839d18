// Undoing one recorded change: the bytes it replaced or deleted come back
// from the kept copies, what it added goes, and switched state tags are
// switched back, all as one change of its own, recorded like any other.
#pragma once

#include <cstdint>
#include <optional>

#include "common/installation.h"
#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

enum class UndoOutcome {
  Undone,         // the change was reversed (the library set may have changed)
  NothingToUndo,  // no record, or every change in it is undone already
  Declined,       // the user said no to the question
  Refused,        // a later change touched its files, or its kept copies are gone: nothing changed
  Failed,         // nothing was changed: the disk failed, the record cannot be trusted, ...
  Pending,        // the disk failed midway: the next start completes or undoes it
  Interrupted,    // a stop was asked for before anything changed
};

// Reverses recorded change number (none: the newest one not yet undone),
// first showing through ui what it will do and asking, as an uninstall does;
// refusals and failures are told through ui too, with their reasons.
UndoOutcome UndoChange(FileSystem& fs, const Installation& installation, Interaction& ui,
                       std::optional<int64_t> number = std::nullopt);

}  // namespace kestrel
