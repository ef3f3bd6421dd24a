// Trio_Tempo_Simulator: one simulated run of the street ladder with the
// Martingale row of the progressions' table.
//
// `interpreted_run` is the run as the interpreter plays it, line for line on
// Python objects; the native run of simulator.hpp replaces it whenever
// native_path.hpp can prove that it gives the same answer and leaves the
// generator in the same state.
#include "ladder.hpp"
#include "native_path.hpp"
#include "paced_runs.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

py::Name randint{"randint"};

// The simulated run's progression: it multiplies from six streets on and
// restarts at one base unit after a hit.
constexpr const ladder::Progression& row = ladder::progressions[ladder::martingale_row];
static_assert(row.stake_rule == ladder::StakeRule::multiply && row.after_hit == ladder::AfterHit::restart,
              "the simulated run plays a multiplying progression that restarts after a hit");

py::Owned interpreted_run(PyObject* base_unit, PyObject* initial_balance_argument, PyObject* goal_argument,
                          PyObject* max_loss_argument) {
  py::Owned initial_balance = round2(initial_balance_argument);
  py::Owned last_balance = initial_balance;
  py::Owned balance = initial_balance;
  py::Owned max_loss = round2(max_loss_argument);
  py::Owned goal = round2(goal_argument);
  py::Owned bet_amount = round2(base_unit);
  refuse_motionless_base_unit(bet_amount, base_unit);
  long level = 1;
  // A `random` whose draws run no interpreter code (numpy's) leaves the
  // signals and the other threads to this loop.
  py::Pace pace;

  while (py::ge(balance, least_balance_to_play(initial_balance, max_loss, bet_amount)) &&
         py::lt(balance, py::add(initial_balance, goal))) {
    if (pace.tick()) pace.let_interpreter_in();
    py::Owned winning_numbers = numbers_of_first_streets(ladder::streets_of(level));

    balance = py::sub(balance, round2(bet_amount));
    balance = round2(balance);

    py::Owned result = py::call_method(global(names::random), randint, py::integer(0), py::integer(36));

    if (py::contains(winning_numbers, result)) {
      // balance += 12 * round(...): the in-place addition, as the run is written.
      balance = py::iadd(balance, py::mul(py::integer(ladder::street_return),
                                          round2(py::truediv(bet_amount, py::integer(ladder::streets_of(level))))));
      // From six streets on, the stake restarts at one base unit after any hit.
      if (level >= ladder::six_street_stage) bet_amount = round2(base_unit);
      balance = round2(balance);
      if (py::ge(balance, round2(last_balance))) {
        last_balance = round2(balance);
        bet_amount = round2(base_unit);
        level = 1;
      }
    } else {
      level += 1;
      if (level <= ladder::last_street_stage) {
        bet_amount = round2(py::mul(py::integer(ladder::stage_units[static_cast<std::size_t>(level)]), base_unit));
      } else if (level == ladder::six_street_stage) {
        bet_amount = round2(py::mul(py::integer(row.six_street_units), base_unit));
      } else {
        bet_amount = round2(py::mul(py::integer(row.factor), bet_amount));
      }
    }
  }

  return py::text(py::ge(balance, py::add(initial_balance, goal)) ? "yes" : "no");
}

}  // namespace

bool is_motionless(const py::Owned& rounded_base_unit) { return !py::gt(rounded_base_unit, py::integer(0)); }

void refuse_motionless_base_unit(const py::Owned& rounded_base_unit, PyObject* base_unit) {
  if (!is_motionless(rounded_base_unit)) return;
  PyErr_Format(PyExc_ValueError,
               "base_unit must be an amount that rounds to 0.01 or more, so that every stake moves the "
               "balance; got %R",
               base_unit);
  py::throw_pending();
}

py::Owned simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  if (auto run = native_run(base_unit, initial_balance, goal, max_loss)) {
    if (auto generator = BorrowedGenerator::take()) {
      PacedRuns runs(*run, *std::move(generator));
      const bool reached_goal = runs.play_one();
      runs.give_back();
      return py::text(reached_goal ? "yes" : "no");
    }
  }
  return interpreted_run(base_unit, initial_balance, goal, max_loss);
}

}  // namespace trio_tempo
