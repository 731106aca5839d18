// Stands in until undo is built: says so and changes nothing.
#include "maintenance/undo.h"

namespace kestrel {

UndoOutcome UndoChange(FileSystem&, const Installation&, Interaction& ui, std::optional<int64_t>) {
  ui.message("Information", "Undo is not available yet.", MessageIcon::Information);
  return UndoOutcome::Failed;
}

}  // namespace kestrel
