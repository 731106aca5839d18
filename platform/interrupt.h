// Interrupt requests (Ctrl-C, a terminal hang-up, a polite kill) during work
// that must not stop half-way: the work asks whether it should stop, undoes
// itself, and the guard then lets the signal take its course.
#pragma once

namespace kestrel {

class InterruptGuard {
 public:
  // Catches SIGINT, SIGTERM and SIGHUP until destroyed.
  InterruptGuard();
  // Restores the handlers; a signal caught meanwhile is raised again, so the
  // program ends as it would have without the guard.
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether a stop was asked for since the current guard began.
bool InterruptRequested();

// Asks for a stop as a signal would, without one: for tests.
void RequestInterrupt();

// Asks the work in hand to stop, as the user's Abort or Cancel does: work
// that can still be undone undoes itself. Unlike a signal it asks nothing of
// the program, which goes on either way; work past that point is completed
// without a word.
void RequestStop();

// The work went past the point where it could be undone and was completed:
// a stop asked for meanwhile is not carried out as the signal any more, so
// the program can end normally and say the work was done.
void AbsorbInterrupt();
// Whether a signal's stop was absorbed so, since the program started.
bool InterruptAbsorbed();

}  // namespace kestrel
