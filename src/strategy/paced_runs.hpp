// Native simulated runs played in parts, so that long work keeps answering.
//
// Between parts (every switch interval of work, see shared/pace.hpp) the
// generator's state goes back to the interpreter's generator, the interpreter
// is let in (signal handlers, other threads), and the state is taken again
// once the native path is proved anew: a handler or another thread may have
// drawn, reseeded or rebound `random` meanwhile. When the proof no longer
// holds, the run in progress goes on drawing through the namespace's
// `random`, call for call as the interpreter's run would.
#pragma once

#include <optional>

#include "shared/pace.hpp"
#include "native_path.hpp"

namespace trio_tempo {

// The numbers of the first `streets` streets (1 to 3 * streets) as a new
// list: membership in it is the interpreter's list membership.
py::Owned numbers_of_first_streets(long streets);

class PacedRuns {
 public:
  // Runs of `run` on `generator`, taken by the caller.
  PacedRuns(const SimulatedRun& run, BorrowedGenerator generator) : run_(run), generator_(std::move(generator)) {}

  // Plays one whole run; true when it reached the goal.
  bool play_one();

  // The number of times the interpreter was let in so far.
  long stops() const noexcept { return stops_; }
  // Whether the runs still draw natively.
  bool native() const noexcept { return generator_.has_value(); }

  // Hands the generator's state back; nothing more is drawn natively.
  void give_back();

 private:
  void let_interpreter_in();

  const SimulatedRun& run_;
  std::optional<BorrowedGenerator> generator_;
  py::Pace pace_;
  long stops_ = 0;
};

}  // namespace trio_tempo
