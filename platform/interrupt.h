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

}  // namespace kestrel
