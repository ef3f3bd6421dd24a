#include "unlocked.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace trio_tempo::odds {
namespace {

// Thrown out of the solve when a signal handler or the progress callback
// raised; its error is pending.
struct Interrupted {};

struct TimeLimitReached {
  double done;
};

// How often a long solve takes the interpreter's lock back to honour
// signals, and how often it reports its progress.
constexpr auto signal_interval = std::chrono::milliseconds(10);
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::string percent(double fraction) {
  return std::to_string(static_cast<int>(std::floor(100 * std::fmin(std::fmax(fraction, 0.0), 1.0))));
}

// Takes the interpreter's lock back. Once the interpreter is finalizing, it
// ends a thread that asks for its lock by unwinding the thread's stack, which
// the solve's frames cannot let through (the process aborts): a solve on a
// daemon thread that outlives the interpreter waits here instead, for the
// process to end.
void relock(PyThreadState* thread) {
  while (_Py_IsFinalizing()) std::this_thread::sleep_for(std::chrono::hours(1));
  PyEval_RestoreThread(thread);
}

// Calls `progress(done)` with the lock held; false when it raised.
bool report_progress(PyObject* progress, double done) noexcept {
  try {
    py::call(progress, py::floating(done));
    return true;
  } catch (const py::PythonError&) {
    return false;
  }
}

// Raises the Python error for what stopped the solve.
[[noreturn]] void raise_failure(const std::exception_ptr& failure, const Allowance& allowance) {
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted&) {
    py::throw_pending();
  } catch (const TimeLimitReached& stop) {
    char limit[32];
    PyOS_snprintf(limit, sizeof limit, "%g", allowance.time_limit);
    py::raise(PyExc_TimeoutError, ("stopped at the time limit of " + std::string(limit) + " s, with about " +
                                   percent(stop.done) + " % of the work done")
                                      .c_str());
  } catch (const MemoryLimitExceeded& error) {
    py::raise(PyExc_MemoryError, error.what());
  } catch (const std::domain_error& error) {
    py::raise(PyExc_ValueError, error.what());
  } catch (const std::length_error& error) {
    py::raise(PyExc_ValueError, error.what());
  } catch (const std::logic_error& error) {
    py::raise(PyExc_RuntimeError, error.what());
  }
}

}  // namespace

void run_unlocked(const Allowance& allowance, const std::function<void(Work&)>& body) {
  using Clock = std::chrono::steady_clock;
  std::exception_ptr failure;
  const auto started = Clock::now();
  const auto deadline = std::isinf(allowance.time_limit)
                            ? Clock::time_point::max()
                            : started + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(std::fmin(allowance.time_limit, 1e9)));
  auto next_check = started + signal_interval;
  auto next_progress = started + progress_interval;
  PyThreadState* unlocked_thread = PyEval_SaveThread();
  const auto checkpoint = [&](double done) {
    const auto now = Clock::now();
    if (now >= deadline) throw TimeLimitReached{done};
    if (now < next_check) return;
    relock(unlocked_thread);
    bool raised = PyErr_CheckSignals() < 0;
    if (!raised && allowance.progress && now >= next_progress) {
      raised = !report_progress(allowance.progress, done);
      next_progress = now + progress_interval;
    }
    unlocked_thread = PyEval_SaveThread();
    if (raised) throw Interrupted{};
    next_check = Clock::now() + signal_interval;
  };
  try {
    Work work(checkpoint, allowance.memory_limit);
    body(work);
  } catch (...) {
    failure = std::current_exception();
  }
  relock(unlocked_thread);
  if (failure) raise_failure(failure, allowance);
}

}  // namespace trio_tempo::odds
