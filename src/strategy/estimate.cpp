// Trio_Tempo_Percentage and Trio_Tempo_Optimal_Base_Unit: the share of 1000
// simulated runs that reach the goal, and the candidate base unit scoring best.
#include "host.hpp"
#include "native_path.hpp"
#include "paced_runs.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

constexpr long repetition = 1000;

py::Name index_name{"index"};

// Runs natively while that provably matches the interpreter, adding to
// `successes` and `done`; stops early when it does not (any longer). The
// runs are let to pause (paced_runs.hpp); a pause may rebind the simulator's
// name, which takes effect at the next run, as it would between two calls.
void native_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                      long& successes, long& done) {
  if (!is_own_simulator(global(names::Trio_Tempo_Simulator).get())) return;
  auto run = native_run(base_unit, initial_balance, goal, max_loss);
  if (!run) return;
  auto generator = BorrowedGenerator::take();
  if (!generator) return;
  PacedRuns runs(*run, *std::move(generator));
  long stops = 0;
  while (done < repetition) {
    if (runs.play_one()) ++successes;
    ++done;
    if (runs.stops() == stops) continue;
    stops = runs.stops();
    if (!runs.native() || !is_own_simulator(global(names::Trio_Tempo_Simulator).get())) break;
  }
  runs.give_back();
}

// The remaining runs, each through the namespace's Trio_Tempo_Simulator,
// looked up afresh.
void interpreted_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                           long& successes, long& done) {
  py::Owned yes = py::text("yes");
  py::Pace pace;
  for (; done < repetition; ++done) {
    if (pace.tick()) pace.let_interpreter_in();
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
      py::append(percentages, py::call(global(names::Trio_Tempo_Percentage), base_unit, initial_balance, goal, max_loss,
                                       username, py::boolean(true)));
    } else {
      py::append(percentages, py::floating(0.0));
    }
  }

  py::Owned max_percentage = py::call(builtin(Builtin::max), percentages);
  py::Owned index = py::call_method(percentages, index_name, max_percentage);
  return py::tuple(py::item(base_units, index), max_percentage);
}

}  // namespace trio_tempo
