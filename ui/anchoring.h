// Gadget anchoring: registered gadgets keep the distances of their locked
// edges to the right and bottom sides of their top-level window whenever the
// window's client size changes.
#pragma once

namespace kestrel::ui {

void StartAnchoring();
void EndAnchoring();

// Records the gadget with the window's current geometry as the reference.
// LockLeft / LockTop act when 0 (the edge keeps its distance to the right /
// bottom side), LockRight / LockBottom when 1 (the edge keeps its distance to
// the right / bottom side, the gadget stretches). Returns 1, or 2 when the
// number names no gadget. Registering again keeps one record.
int AnchorGadget(int gadget, int lockLeft, int lockTop, int lockRight, int lockBottom);

// Number of records, for inspection.
int AnchorCount();

}  // namespace kestrel::ui
