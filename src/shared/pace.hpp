// Long native work that keeps answering: a signal reaches the caller within
// moments, and the other threads of the process keep running.
//
// The work calls `tick()` once per step (a spin, a line, an addition). Every
// so many steps it reads the clock, the number of steps between readings
// adapting so that a reading costs next to nothing however long a step
// takes. Once 10 ms have passed since the first step after the last stop
// (half the interpreter's switch interval when other threads exist),
// `tick()` answers true; the caller then puts in order everything the
// interpreter may see and calls `let_interpreter_in()`, which does what the
// interpreter's loop does between two instructions. Every stop is followed
// by at least one step, however short the interval and costly the stop.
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

  // For work that counts its own steps in a tight loop: how many it may take
  // before the clock is read again (at least one), and then how many it took
  // (that many, or a few more where its loop tests the budget only now and
  // then), answered as `tick()` answers for the last of them.
  std::int64_t steps_before_reading() const noexcept { return countdown_; }
  bool ticks(std::int64_t steps) noexcept {
    countdown_ -= steps;
    if (countdown_ > 0) return false;
    return read_clock();
  }

  // Runs the handlers of pending signals (a handler's exception is thrown
  // as the pending error) and hands the interpreter's lock to a thread that
  // asked for it, taking it back after.
  void let_interpreter_in();

 private:
  using Clock = std::chrono::steady_clock;

  bool read_clock() noexcept;

  Clock::duration interval_;
  Clock::time_point last_reading_;
  Clock::time_point next_stop_;
  std::int64_t stride_ = 1;
  std::int64_t countdown_ = 1;
  // Set by a stop: the next interval is timed from the first step after it.
  bool resuming_ = false;
};

}  // namespace py
