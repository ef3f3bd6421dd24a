#include "pace.hpp"

#include <algorithm>
#include <thread>

namespace py {
namespace {

using namespace std::chrono_literals;

constexpr auto longest_interval = std::chrono::microseconds(10ms);
constexpr std::int64_t largest_stride = std::int64_t{1} << 24;

// The interpreter's switch interval (sys.setswitchinterval), at most 10 ms.
std::chrono::microseconds interval_between_stops() noexcept {
  const auto switch_interval = std::chrono::microseconds(_PyEval_GetSwitchInterval());
  return std::clamp(switch_interval, std::chrono::microseconds(1), longest_interval);
}

// Another thread state in this interpreter: a thread that may be waiting for
// the lock. Thread states are unlinked only under the lock, which is held here.
bool other_threads_exist() noexcept {
  PyThreadState* current = PyThreadState_Get();
  PyThreadState* head = PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(current));
  return head != current || PyThreadState_Next(head) != nullptr;
}

}  // namespace

Pace::Pace() noexcept
    : interval_(interval_between_stops()), last_reading_(Clock::now()), next_stop_(last_reading_ + interval_) {}

bool Pace::read_clock() noexcept {
  const Clock::time_point now = Clock::now();
  // Between a sixteenth and a quarter of the interval from one reading to
  // the next: often enough to stop in time, rarely enough to cost nothing.
  const Clock::duration since_last = now - last_reading_;
  if (since_last < interval_ / 16 && stride_ < largest_stride) {
    stride_ *= 2;
  } else if (since_last > interval_ / 4 && stride_ > 1) {
    stride_ /= 2;
  }
  countdown_ = stride_;
  last_reading_ = now;
  return now >= next_stop_;
}

void Pace::let_interpreter_in() {
  if (other_threads_exist()) {
    // A waiting thread that asked for the lock takes it as it is dropped; one
    // still waiting for its turn gets the moment of the yield.
    PyThreadState* state = PyEval_SaveThread();
    std::this_thread::yield();
    PyEval_RestoreThread(state);
  }
  if (PyErr_CheckSignals() < 0) throw_pending();
  last_reading_ = Clock::now();
  next_stop_ = last_reading_ + interval_;
}

}  // namespace py
