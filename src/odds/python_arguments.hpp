// The module's arguments read into the solver's settings, with the errors a
// caller gets for values out of range. The argument lists themselves are in
// module.cpp.
#pragma once

#include <span>
#include <vector>

#include "ceiling.hpp"
#include "ladder.hpp"
#include "shared/py.hpp"
#include "systems.hpp"
#include "unlocked.hpp"

namespace trio_tempo::odds {

using Arguments = std::span<PyObject* const>;

// A float argument (an int or anything with __float__ too).
double amount(PyObject* value);

// base_unit, initial_balance, goal, max_loss, rules, street_limit.
Settings run_settings(Arguments arguments);

// time_limit, memory_limit, progress, each optional: what follows a solve's settings; then, for a
// profile or a summary, the threads its spins may use (0 for every core).
Allowance allowance(Arguments arguments);

// The system by its place in the table of systems.
const System& system_at(PyObject* value);

// A Labouchere's line: a sequence of one or more whole units.
std::vector<int> line(PyObject* sequence);

// A system's state: a sequence of whole numbers, None for the start.
SystemState system_state(const System& system, const SystemSettings& settings, PyObject* value);

// system, base_unit, initial_balance, goal, max_loss, table_limit, line.
SystemSettings system_settings(Arguments arguments);

// initial_balance, goal, max_loss, table_limit, even_chances_only.
CeilingSettings ceiling_settings(Arguments arguments);

}  // namespace trio_tempo::odds
