// Long native work that keeps answering: a signal reaches the caller within
// moments, and the other threads of the process keep running.
//
// The work calls `tick()` once per step (a spin, a line, an addition). Every
// so many steps it reads the clock, the number of steps between readings
// adapting so that a reading costs next to nothing however long a step
// takes. Once the interpreter's switch interval (at most 10 ms) has passed
// since the last stop, `tick()` answers true; the caller then puts in order
// everything the interpreter may see and calls `let_interpreter_in()`.
#pragma once

#include <chrono>
#include <cstdint>

#include "py.hpp"

namespace py {

class Pace {
 public:
  Pace() noexcept;

  // One step of work; true when the caller should stop and let the interpreter in.
  bool tick() noexcept {
    if (--countdown_ > 0) return false;
    return read_clock();
  }

  // Lets other threads take the interpreter's lock for a moment, when there
  // are any, then runs the handlers of pending signals: a handler's
  // exception is thrown as the pending error.
  void let_interpreter_in();

 private:
  using Clock = std::chrono::steady_clock;

  bool read_clock() noexcept;

  Clock::duration interval_;
  Clock::time_point last_reading_;
  Clock::time_point next_stop_;
  std::int64_t stride_ = 1;
  std::int64_t countdown_ = 1;
};

}  // namespace py
