#include "paced_runs.hpp"

#include "strategy.hpp"

namespace trio_tempo {
namespace {

py::Name randint{"randint"};

// `random.randint(0, 36)` of the namespace at every spin, and the answer's
// membership in the covered numbers tested as the interpreter tests it.
struct InterpreterDraws {
  bool hits(int streets) {
    py::Owned result = py::call_method(global(names::random), randint, py::integer(0), py::integer(36));
    if (PyLong_CheckExact(result.get())) {
      int overflow = 0;
      const long value = PyLong_AsLongAndOverflow(result.get(), &overflow);
      return overflow == 0 && value >= 1 && value <= 3L * streets;
    }
    return py::contains(numbers_of_first_streets(streets), result);
  }
};

}  // namespace

py::Owned numbers_of_first_streets(long streets) {
  py::Owned numbers = py::require(PyList_New(3 * streets));
  for (long n = 1; n <= 3 * streets; ++n) PyList_SET_ITEM(numbers.get(), n - 1, py::integer(n).release());
  return numbers;
}

// A spin is a step of the pace; the run plays as many as the pace allows
// before its clock is read, with no test of its own in between.
bool PacedRuns::play_one() {
  SimulatedRun::State state = run_.start();
  for (;;) {
    const std::int64_t played = state.spins;
    const std::int64_t budget = pace_.steps_before_reading();
    bool ended;
    if (generator_) {
      NumberDraws<Mersenne> draws{generator_->mersenne()};
      ended = run_.advance(state, draws, budget);
    } else {
      InterpreterDraws draws;
      ended = run_.advance(state, draws, budget);
    }
    // The test that ends a run is a step too.
    const bool stop_due = pace_.ticks(state.spins - played + (ended ? 1 : 0));
    if (ended) {
      if (stop_due) let_interpreter_in();
      return run_.reached_goal(state);
    }
    if (stop_due) let_interpreter_in();
  }
}

void PacedRuns::let_interpreter_in() {
  give_back();
  ++stops_;
  pace_.let_interpreter_in();
  generator_ = BorrowedGenerator::take();
}

void PacedRuns::give_back() {
  if (!generator_) return;
  std::optional<BorrowedGenerator> generator = std::move(generator_);
  generator_.reset();
  generator->give_back();
}

}  // namespace trio_tempo
