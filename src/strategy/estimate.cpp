// Trio_Tempo_Percentage and Trio_Tempo_Optimal_Base_Unit: the share of 1000
// simulated runs that reach the goal, and the candidate base unit scoring best.
#include "native_path.hpp"
#include "host.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

constexpr long repetition = 1000;

py::Name index_name{"index"};

// The 1000 runs played natively, or nothing when they must go through the
// interpreter. Pending signals are honoured between runs.
std::optional<long> native_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                     PyObject* max_loss) {
  auto run = native_run(base_unit, initial_balance, goal, max_loss);
  if (!run) return std::nullopt;
  auto generator = BorrowedGenerator::take();
  if (!generator) return std::nullopt;
  long successes = 0;
  for (long i = 0; i < repetition; ++i) {
    if (run->play(generator->mersenne()).reached_goal) ++successes;
    if (PyErr_CheckSignals() < 0) generator->give_back_and_throw();
  }
  generator->give_back();
  return successes;
}

// Each run through the namespace's Trio_Tempo_Simulator, looked up afresh.
long interpreted_successes(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  py::Owned yes = py::text("yes");
  long successes = 0;
  for (long i = 0; i < repetition; ++i) {
    py::Owned answer = py::call(global(names::Trio_Tempo_Simulator), base_unit, initial_balance, goal, max_loss);
    if (py::eq(answer, yes)) ++successes;
  }
  return successes;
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

  std::optional<long> successes;
  if (is_own_simulator(global(names::Trio_Tempo_Simulator).get())) {
    successes = native_successes(base_unit, initial_balance, goal, max_loss);
  }
  if (!successes) successes = interpreted_successes(base_unit, initial_balance, goal, max_loss);
  return round2(py::truediv(py::integer(*successes * 100), py::integer(repetition)));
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
