// A solve run without the interpreter's lock, the caller kept in charge: the
// lock is taken back every few milliseconds to honour signals and report
// progress, the time limit and the memory limit are enforced through the
// solve's `Work`, and whatever stopped the solve is raised as the Python
// error a caller expects once the lock is back.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <utility>

#include "shared/py.hpp"
#include "work.hpp"

namespace trio_tempo::odds {

// What the caller allows a solve besides its settings.
struct Allowance {
  double time_limit = HUGE_VAL;  // seconds
  std::size_t memory_limit = default_memory_limit;
  PyObject* progress = nullptr;  // borrowed from the arguments; called with the share of the work done
  unsigned threads = 1;          // that the spin-by-spin part of a profile may use
};

// Runs `body` on a `Work` that enforces `allowance`. Called with the lock
// held; throws py::PythonError with the error set: the pending one when a
// signal handler or the progress callback raised, TimeoutError at the time
// limit, MemoryError at the memory limit, ValueError for settings the
// solver refuses (std::domain_error, std::length_error), RuntimeError for
// any other std::logic_error.
void run_unlocked(const Allowance& allowance, const std::function<void(Work&)>& body);

// The same, for a body that returns its result.
template <class Body>
auto unlocked(const Allowance& allowance, Body&& body) {
  decltype(body(std::declval<Work&>())) result{};
  run_unlocked(allowance, [&](Work& work) { result = body(work); });
  return result;
}

}  // namespace trio_tempo::odds
