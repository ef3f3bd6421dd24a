// The whole picture of a classic system's runs, beside its exact odds: the
// distribution of the final balance, of the length of a run, of the balance
// spin by spin and of the largest stake placed.
//
// The runs are followed spin by spin over the system's states (the balance
// in cents, the progression state, and the largest stake placed so far),
// from the start until the runs still going weigh less than
// `survival_cutoff`: every distribution is a sum over the runs ended by
// then, and `truncated` (the weight of the runs still going) bounds the
// error of each of them.
#pragma once

#include "profile.hpp"
#include "systems.hpp"

namespace trio_tempo::odds {

// The profile's distributions (its `odds` left empty: `solve_system` gives them exactly).
Profile system_profile(const System& system, const SystemSettings& settings, Work& work);

}  // namespace trio_tempo::odds
