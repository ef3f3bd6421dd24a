// Trio_Tempo_Percentage and Trio_Tempo_Optimal_Base_Unit: the share of 1000
// simulated runs that reach the goal, and the candidate base unit scoring best.
#include <chrono>

#include "native_path.hpp"
#include "host.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

constexpr long repetition = 1000;

py::Name index_name{"index"};

// How long the native runs go on before the generator's state is handed back
// so that pending signals can be honoured: their handlers must see the
// state the interpreter's own runs would have left, and may rebind names.
constexpr auto signal_interval = std::chrono::milliseconds(10);

// Runs natively while that provably matches the interpreter, adding to
// `successes` and `done`; stops early when it does not (any longer).
void native_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                      long& successes, long& done) {
  while (done < repetition && is_own_simulator(global(names::Trio_Tempo_Simulator).get())) {
    auto run = native_run(base_unit, initial_balance, goal, max_loss);
    if (!run) return;
    auto generator = BorrowedGenerator::take();
    if (!generator) return;
    const auto slice_end = std::chrono::steady_clock::now() + signal_interval;
    do {
      if (run->play(generator->mersenne()).reached_goal) ++successes;
      ++done;
      // The clock is read every 32 runs: reading it costs as much as a short run.
    } while (done < repetition && (done % 32 != 0 || std::chrono::steady_clock::now() < slice_end));
    generator->give_back();
    if (PyErr_CheckSignals() < 0) py::throw_pending();
  }
}

// The remaining runs, each through the namespace's Trio_Tempo_Simulator,
// looked up afresh.
void interpreted_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                           long& successes, long& done) {
  py::Owned yes = py::text("yes");
  for (; done < repetition; ++done) {
    py::Owned answer = py::call(global(names::Trio_Tempo_Simulator), base_unit, initial_balance, goal, max_loss);
    if (py::eq(answer, yes)) ++successes;
  }
}

bool is_eligible(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  return py::le(base_unit, goal) && py::le(base_unit, initial_balance) && py::le(base_unit, max_loss) &&
         !is_motionless(round2(base_unit));
}

}  // namespace

py::Owned percentage(std::span<PyObject* const, 6> arguments) {
  PyObject* const base_unit = arguments[0];
  PyObject* const initial_balance = arguments[1];
  PyObject* const goal = arguments[2];
  PyObject* const max_loss = arguments[3];
  PyObject* const already_checked = arguments[5];  // arguments[4], username, is not used
  if (!py::truthy(already_checked)) print_line("Please wait while calculating the probability ...");

  long successes = 0;
  long done = 0;
  native_successes(base_unit, initial_balance, goal, max_loss, successes, done);
  interpreted_successes(base_unit, initial_balance, goal, max_loss, successes, done);
  return round2(py::truediv(py::integer(successes * 100), py::integer(repetition)));
}

py::Owned optimal_base_unit(std::span<PyObject* const, 7> arguments) {
  PyObject* const casino = arguments[0];
  PyObject* const table = arguments[1];
  PyObject* const currency = arguments[2];
  PyObject* const initial_balance = arguments[3];
  PyObject* const goal = arguments[4];
  PyObject* const max_loss = arguments[5];
  PyObject* const username = arguments[6];
  print_line("Please wait while calculating the optimal base unit ...");
  py::Owned percentages = py::new_list();
  py::Owned base_units = host::get_base_units({casino, table}, currency);

  py::Owned candidates = py::iterate(base_units);
  while (py::Owned base_unit = py::next(candidates.get())) {
    if (is_eligible(base_unit.get(), initial_balance, goal, max_loss)) {
      py::append(percentages, py::call(global(names::Trio_Tempo_Percentage), base_unit, initial_balance, goal,
                                       max_loss, username, py::boolean(true)));
    } else {
      py::append(percentages, py::floating(0.0));
    }
  }

  py::Owned max_percentage = py::call(builtin(Builtin::max), percentages);
  py::Owned index = py::call_method(percentages, index_name, max_percentage);
  return py::tuple(py::item(base_units, index), max_percentage);
}

}  // namespace trio_tempo
