#include "solver.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../strategy/simulator.hpp"
#include "state_table.hpp"

namespace trio_tempo::odds {
namespace {

// Loops of states are solved by dense elimination: one of at most this many
// states, and at most this much work (multiply-adds) over a whole solve,
// which bounds the time spent on settings whose roundings make loops common.
constexpr std::size_t largest_loop = 2048;
constexpr double loop_work_budget = 4e9;

enum class Ending : std::uint8_t { state, new_high, loss_limit, street_limit };

// Where one outcome of a spin leads.
struct Next {
    Ending ending;
    std::int64_t value;  // the state; the gain over the last high; or the deficit at the stop
};

struct State {
    std::int32_t rung;
    std::int64_t deficit;  // cents below the last high
    Next next[2] = {};     // after a hit, after a miss
    double hit_chance = 0;
    double inflow = 0;
    std::int32_t index = -1;
    std::int32_t low = 0;
    std::int32_t component = -1;
    bool on_stack = false;
};

// One cycle played from its start with probability 1.
struct Cycle {
    std::vector<std::pair<std::int64_t, double>> new_highs;  // gain in cents, probability
    double loss_limit = 0;
    double street_limit = 0;
    double spins = 0;
    double staked_cents = 0;
    double net_cents = 0;  // of the stops within the cycle
    std::vector<std::pair<std::int64_t, double>> stops;  // deficit, probability; gathered for final balances
};

class Solver {
public:
    Solver(const Settings& settings, Work& work, FinalBalances* finals)
        : ladder_(settings), work_(work), finals_(finals) {}

    Odds run();

private:
    Cycle play_cycle(std::int64_t last_high);
    Next classify(std::int32_t rung, std::int64_t deficit) ;
    void expand(std::int32_t state);
    void order_states();
    void push_forward(std::size_t first, std::size_t end, Cycle& cycle);
    void solve_loop(std::size_t first, std::size_t end, Cycle& cycle);
    void play(std::int32_t state, double mass, Cycle& cycle, bool outside_only);
    void deliver(const Next& next, double mass, Cycle& cycle);

    void need_state_memory() const;

    Ladder ladder_;
    Work& work_;
    FinalBalances* finals_;
    std::size_t cycle_starts_ = 0;
    StateTable table_;
    std::vector<State> states_;
    std::int64_t last_high_ = 0;

    // Tarjan's strongly connected components over the states of a cycle.
    std::vector<std::int32_t> stack_;
    std::vector<std::pair<std::int32_t, int>> calls_;
    std::vector<std::int32_t> components_;         // states, component by component, sinks first
    std::vector<std::size_t> component_starts_;
    std::int32_t next_index_ = 0;
    double loop_work_ = 0;
};

// What one state of a cycle costs at most, with room for the containers to
// double: the state itself, its slots in the table, Tarjan's stacks and a
// stop of the cycle.
constexpr double bytes_per_state = 3.0 * sizeof(State) + 6.0 * 24 + 3.0 * 16 + 2.0 * 16;
constexpr double bytes_per_cycle_start = 64;

void Solver::need_state_memory() const {
    work_.need(static_cast<double>(states_.size() + 1) * bytes_per_state +
                   static_cast<double>(cycle_starts_) * bytes_per_cycle_start,
               "one cycle of states", bytes_per_state);
}

Next Solver::classify(std::int32_t rung_id, std::int64_t deficit) {
    const Rung& rung = ladder_[rung_id];
    // The stop tests in the run's order; the goal test cannot fail below the last high.
    if (last_high_ - deficit < rung.min_balance) return Next{Ending::loss_limit, deficit};
    if (!rung.within_street_limit) return Next{Ending::street_limit, deficit};
    const auto fresh = static_cast<std::int32_t>(states_.size());
    const auto [state, inserted] = table_.find_or_insert(rung_id, deficit, fresh);
    if (inserted) {
        need_state_memory();
        states_.push_back(State{rung_id, deficit});
    }
    return Next{Ending::state, state};
}

void Solver::expand(std::int32_t id) {
    const std::int32_t rung_id = states_[static_cast<std::size_t>(id)].rung;
    const std::int64_t deficit = states_[static_cast<std::size_t>(id)].deficit;
    const Rung rung = ladder_[rung_id];
    const std::int64_t after_hit = deficit + rung.stake - rung.hit_return;
    const Next hit = after_hit <= 0 ? Next{Ending::new_high, -after_hit} : classify(ladder_.after_hit(rung_id), after_hit);
    const Next miss = classify(ladder_.after_miss(rung_id), deficit + rung.stake);
    State& state = states_[static_cast<std::size_t>(id)];
    state.next[0] = hit;
    state.next[1] = miss;
    state.hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
}

void Solver::order_states() {
    stack_.clear();
    calls_.clear();
    components_.clear();
    component_starts_.clear();
    next_index_ = 0;
    auto visit = [&](std::int32_t id) {
        State& state = states_[static_cast<std::size_t>(id)];
        state.index = state.low = next_index_++;
        state.on_stack = true;
        stack_.push_back(id);
        calls_.emplace_back(id, 0);
        expand(id);
        work_.tick(64);
    };
    visit(0);
    while (!calls_.empty()) {
        const std::int32_t v = calls_.back().first;
        const int k = calls_.back().second++;
        if (k < 2) {
            const Next next = states_[static_cast<std::size_t>(v)].next[k];
            if (next.ending != Ending::state) continue;
            const auto w = static_cast<std::int32_t>(next.value);
            if (states_[static_cast<std::size_t>(w)].index < 0) {
                visit(w);
            } else if (states_[static_cast<std::size_t>(w)].on_stack) {
                State& state = states_[static_cast<std::size_t>(v)];
                state.low = std::min(state.low, states_[static_cast<std::size_t>(w)].index);
            }
            continue;
        }
        calls_.pop_back();
        const State& done = states_[static_cast<std::size_t>(v)];
        if (!calls_.empty()) {
            State& parent = states_[static_cast<std::size_t>(calls_.back().first)];
            parent.low = std::min(parent.low, done.low);
        }
        if (done.low != done.index) continue;
        const auto component = static_cast<std::int32_t>(component_starts_.size());
        component_starts_.push_back(components_.size());
        std::int32_t member;
        do {
            member = stack_.back();
            stack_.pop_back();
            states_[static_cast<std::size_t>(member)].on_stack = false;
            states_[static_cast<std::size_t>(member)].component = component;
            components_.push_back(member);
        } while (member != v);
    }
    component_starts_.push_back(components_.size());
}

void Solver::deliver(const Next& next, double mass, Cycle& cycle) {
    switch (next.ending) {
        case Ending::state:
            states_[static_cast<std::size_t>(next.value)].inflow += mass;
            return;
        case Ending::new_high:
            cycle.new_highs.emplace_back(next.value, mass);
            return;
        case Ending::loss_limit:
            cycle.loss_limit += mass;
            break;
        case Ending::street_limit:
            cycle.street_limit += mass;
            break;
    }
    if (finals_) cycle.stops.emplace_back(next.value, mass);
    const std::int64_t net = last_high_ - next.value - ladder_.start_cents();
    cycle.net_cents += mass * static_cast<double>(net);
}

// One state played `mass` times in expectation; with `outside_only`, the
// outcomes that stay inside its loop are left out (the loop's solution has
// counted them already).
void Solver::play(std::int32_t id, double mass, Cycle& cycle, bool outside_only) {
    const State& state = states_[static_cast<std::size_t>(id)];
    cycle.spins += mass;
    cycle.staked_cents += mass * static_cast<double>(ladder_[state.rung].stake);
    const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
    const Next next[2] = {state.next[0], state.next[1]};
    const std::int32_t component = state.component;
    for (int k = 0; k < 2; ++k) {
        if (outside_only && next[k].ending == Ending::state &&
            states_[static_cast<std::size_t>(next[k].value)].component == component) {
            continue;
        }
        deliver(next[k], mass * chances[k], cycle);
    }
}

void Solver::push_forward(std::size_t first, std::size_t end, Cycle& cycle) {
    const std::int32_t id = components_[first];
    const State& state = states_[static_cast<std::size_t>(id)];
    const bool loops_on_itself = std::any_of(std::begin(state.next), std::end(state.next), [&](const Next& n) {
        return n.ending == Ending::state && n.value == id;
    });
    work_.tick(8);
    if (end - first == 1 && !loops_on_itself) {
        play(id, state.inflow, cycle, false);
        return;
    }
    solve_loop(first, end, cycle);
}

// The expected number of visits x of the states of one loop: x = inflow + P^T x,
// solved by elimination with partial pivoting.
void Solver::solve_loop(std::size_t first, std::size_t end, Cycle& cycle) {
    const std::size_t n = end - first;
    loop_work_ += static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n) / 3;
    if (n > largest_loop || loop_work_ > loop_work_budget)
        throw std::length_error("these settings make loops of states too large to solve exactly");
    work_.need(static_cast<double>(states_.size()) * bytes_per_state + 8.0 * static_cast<double>(n) * static_cast<double>(n + 4),
               "a loop of states", 8.0 * static_cast<double>(n));
    std::vector<std::size_t> local(n);
    std::vector<double> a(n * n, 0.0), x(n);
    auto position = [&](std::int32_t id) {
        return static_cast<std::size_t>(std::find(components_.begin() + static_cast<std::ptrdiff_t>(first),
                                                  components_.begin() + static_cast<std::ptrdiff_t>(end), id) -
                                        components_.begin()) - first;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const State& state = states_[static_cast<std::size_t>(components_[first + i])];
        a[i * n + i] += 1.0;
        x[i] = state.inflow;
        const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
        for (int k = 0; k < 2; ++k) {
            const Next& next = state.next[k];
            if (next.ending != Ending::state) continue;
            const auto to = static_cast<std::int32_t>(next.value);
            if (states_[static_cast<std::size_t>(to)].component != state.component) continue;
            a[position(to) * n + i] -= chances[k];
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
        if (pivot != c) {
            for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
            std::swap(x[c], x[pivot]);
        }
        work_.tick((n - c) * (n - c));
        for (std::size_t r = c + 1; r < n; ++r) {
            const double factor = a[r * n + c] / a[c * n + c];
            if (factor == 0.0) continue;
            for (std::size_t k = c; k < n; ++k) a[r * n + k] -= factor * a[c * n + k];
            x[r] -= factor * x[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        double sum = x[c];
        for (std::size_t k = c + 1; k < n; ++k) sum -= a[c * n + k] * x[k];
        x[c] = sum / a[c * n + c];
    }
    for (std::size_t i = 0; i < n; ++i) play(components_[first + i], x[i], cycle, true);
}

Cycle Solver::play_cycle(std::int64_t last_high) {
    last_high_ = last_high;
    table_.clear();
    states_.clear();
    Cycle cycle;
    const Next start = classify(ladder_.first(), 0);
    if (start.ending != Ending::state) {
        deliver(start, 1.0, cycle);
        return cycle;
    }
    order_states();
    states_[0].inflow = 1.0;
    // Tarjan completes a component after every component it leads to.
    for (std::size_t c = component_starts_.size() - 1; c-- > 0;)
        push_forward(component_starts_[c], component_starts_[c + 1], cycle);
    return cycle;
}

Odds Solver::run() {
    Odds odds;
    const std::int64_t start = ladder_.start_cents();
    const std::int64_t goal = ladder_.goal_cents();
    std::map<std::int64_t, double> cycle_starts{{start, 1.0}};
    if (start >= goal) {
        cycle_starts.clear();
        odds.goal = 1.0;
        if (finals_) (*finals_)[start] = 1.0;
    }
    while (!cycle_starts.empty()) {
        const auto [last_high, mass] = *cycle_starts.begin();
        cycle_starts.erase(cycle_starts.begin());
        cycle_starts_ = cycle_starts.size();
        work_.set_done(odds.goal + odds.loss_limit + odds.street_limit);
        work_.tick(64);
        Cycle cycle = play_cycle(last_high);

        std::sort(cycle.new_highs.begin(), cycle.new_highs.end());
        double same_high = 0;
        for (const auto& [gain, probability] : cycle.new_highs)
            if (gain == 0) same_high += probability;
        // Every return to this same start plays the cycle again.
        const double plays = mass / (1.0 - same_high);

        odds.loss_limit += plays * cycle.loss_limit;
        odds.street_limit += plays * cycle.street_limit;
        odds.expected_spins += plays * cycle.spins;
        odds.expected_staked += plays * cycle.staked_cents;
        odds.expected_net += plays * cycle.net_cents;
        if (finals_) {
            for (const auto& [deficit, probability] : cycle.stops) (*finals_)[last_high - deficit] += plays * probability;
        }
        for (std::size_t i = 0; i < cycle.new_highs.size();) {
            const std::int64_t gain = cycle.new_highs[i].first;
            double probability = 0;
            for (; i < cycle.new_highs.size() && cycle.new_highs[i].first == gain; ++i)
                probability += cycle.new_highs[i].second;
            if (gain == 0) continue;
            const std::int64_t high = last_high + gain;
            const double reaching = plays * probability;
            if (high >= goal) {
                odds.goal += reaching;
                odds.expected_net += reaching * static_cast<double>(high - start);
                if (finals_) (*finals_)[high] += reaching;
            } else {
                cycle_starts[high] += reaching;
            }
        }
    }
    odds.expected_staked /= 100.0;
    odds.expected_net /= 100.0;
    return odds;
}

}  // namespace

Odds solve(const Settings& settings, Work& work, FinalBalances* finals) {
    if (!simulator_arguments_supported(settings.base_unit, settings.initial_balance, settings.goal,
                                       settings.max_loss)) {
        throw std::domain_error(
            "the exact odds need finite amounts of at most 2**36 and a base unit of at least one cent");
    }
    if (std::isnan(settings.street_limit)) throw std::domain_error("the street limit must be a number");
    return Solver(settings, work, finals).run();
}

}  // namespace trio_tempo::odds
