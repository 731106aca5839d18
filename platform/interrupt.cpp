#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace kestrel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caughtSignal = 0;
std::atomic<bool> requested{false};
// Asked for by a signal (or as by one), not only by RequestStop.
std::atomic<bool> signalled{false};
std::atomic<bool> absorbed{false};
// From a completed change to the end of the outermost guard, stops are
// taken note of but not carried out.
volatile sig_atomic_t absorbing = 0;
int depth = 0;
struct sigaction previous[3];

void Catch(int signal) {
  if (!absorbing) caughtSignal = signal;
  signalled.store(true);
  requested.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  if (depth++ > 0) return;
  caughtSignal = 0;
  requested.store(false);
  signalled.store(false);
  struct sigaction action {};
  action.sa_handler = Catch;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

InterruptGuard::~InterruptGuard() {
  if (--depth > 0) return;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  if (absorbing && signalled.load()) absorbed.store(true);
  absorbing = 0;
  requested.store(false);
  signalled.store(false);
  if (const int signal = caughtSignal) {
    caughtSignal = 0;
    ::raise(signal);
  }
}

bool InterruptRequested() { return requested.load(); }

void RequestInterrupt() {
  signalled.store(true);
  requested.store(true);
}

void RequestStop() { requested.store(true); }

void AbsorbInterrupt() {
  if (depth == 0) return;
  absorbing = 1;
  caughtSignal = 0;
}

bool InterruptAbsorbed() { return absorbed.load(); }

}  // namespace kestrel
