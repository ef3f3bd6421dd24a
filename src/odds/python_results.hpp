// The solver's answers as the Python values the module returns (the shapes
// are listed in module.cpp), and the tables Python reads of the native side.
#pragma once

#include "ceiling.hpp"
#include "profile.hpp"
#include "shared/py.hpp"
#include "solver.hpp"
#include "systems.hpp"

namespace trio_tempo::odds {

py::Owned odds_tuple(const Odds& odds);
py::Owned profile_tuple(const Profile& profile);
py::Owned summary_tuple(const Profile& summary);
py::Owned system_odds_tuple(const SystemOdds& odds);
// A system's profile: its distributions as profile_tuple gives them, without the odds.
py::Owned system_profile_tuple(const Profile& profile);
py::Owned system_move_tuple(const SystemMove& move);
py::Owned ceiling_tuple(const Ceiling& ceiling);
py::Owned statistics_tuple(const SolveStatistics& statistics);

// AMOUNT_BOUND, PROGRESSIONS, LADDER, SYSTEMS, DEFAULT_MEMORY_LIMIT,
// FAN_QUANTILES and LABOUCHERE_LINE, added to `module`.
void add_constants(PyObject* module);

}  // namespace trio_tempo::odds
