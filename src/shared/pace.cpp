#include "pace.hpp"

#include <algorithm>

namespace py {
namespace {

using namespace std::chrono_literals;

constexpr auto signal_interval = std::chrono::microseconds(10ms);
constexpr std::int64_t largest_stride = std::int64_t{1} << 24;

// Another thread state in this interpreter: a thread that may be waiting for
// the lock. Thread states are unlinked only under the lock, which is held here.
bool other_threads_exist() noexcept {
  PyThreadState* current = PyThreadState_Get();
  PyThreadState* head = PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(current));
  return head != current || PyThreadState_Next(head) != nullptr;
}

// Alone, the work stops every 10 ms for the signals. Beside other threads it
// stops every half switch interval: a thread that has waited a whole switch
// interval for the lock asks for it, and gets it at the next stop.
std::chrono::microseconds interval_between_stops() noexcept {
  if (!other_threads_exist()) return signal_interval;
  const auto half_switch_interval = std::chrono::microseconds(_PyEval_GetSwitchInterval() / 2);
  return std::clamp(half_switch_interval, std::chrono::microseconds(1), signal_interval);
}

// `lambda: None`, made once and kept for the life of the process. Entering a
// function is where the interpreter's own loop honours what is pending:
// signal handlers, calls scheduled from other threads, and a waiting
// thread's request for the lock, which it hands over as it does between any
// two instructions.
PyObject* pending_work_door() {
  static PyObject* door = nullptr;
  if (door != nullptr) return door;
  Owned globals = require(PyDict_New());
  require_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
  // Named so that a profiler's listing says what it is.
  Owned code = require(Py_CompileString("lambda: None", "<pause in native work>", Py_eval_input));
  door = require(PyEval_EvalCode(code.get(), globals.get(), globals.get())).release();
  return door;
}

// What a signal handler raised in the door, without the door's own entry in
// its traceback: the handler ran inside the native work, as far as the
// caller can tell.
[[noreturn]] void raise_from_door(PyObject* door) {
  PyObject* raised = PyErr_GetRaisedException();
  Owned traceback = Owned::consuming(PyException_GetTraceback(raised));
  if (traceback && PyTraceBack_Check(traceback.get())) {
    const auto* entry = reinterpret_cast<PyTracebackObject*>(traceback.get());
    Owned code = Owned::consuming(reinterpret_cast<PyObject*>(PyFrame_GetCode(entry->tb_frame)));
    if (code.get() == PyFunction_GET_CODE(door)) {
      PyObject* rest = entry->tb_next != nullptr ? reinterpret_cast<PyObject*>(entry->tb_next) : Py_None;
      PyException_SetTraceback(raised, rest);
    }
  }
  PyErr_SetRaisedException(raised);
  throw_pending();
}

}  // namespace

Pace::Pace() noexcept
    : interval_(interval_between_stops()), last_reading_(Clock::now()), next_stop_(last_reading_ + interval_) {}

bool Pace::read_clock() noexcept {
  const Clock::time_point now = Clock::now();
  if (resuming_) {
    resuming_ = false;
    countdown_ = stride_;
    last_reading_ = now;
    next_stop_ = now + interval_;
    return false;
  }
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
  PyObject* door = pending_work_door();
  if (Owned passed = Owned::consuming(PyObject_CallNoArgs(door)); !passed) raise_from_door(door);
  if (PyErr_CheckSignals() < 0) throw_pending();
  interval_ = interval_between_stops();
  // The next interval is timed from the first step of work after this stop,
  // not from here: what the caller does to take its work up again (proving
  // its generator anew, say) may cost more than a short interval, and a stop
  // must never come before a step of work, or the work would stand still.
  countdown_ = 1;
  resuming_ = true;
}

}  // namespace py
