// `tabletop._odds`: the exact odds of a run, for the companion package.
//
// solve(base_unit, initial_balance, goal, max_loss, rules, street_limit)
//     -> (goal, loss_limit, street_limit, expected_spins, expected_staked, expected_net)
// `rules` is 0 for the simulated run, 1 for the live run with the Martingale
// progression, 2 with the Fibonacci progression; the amounts are floats equal
// to the run's arguments. tabletop.odds is the interface to use.
#include <chrono>
#include <exception>
#include <stdexcept>

#include "shared/boundary.hpp"
#include "shared/py.hpp"
#include "solver.hpp"

namespace {

using trio_tempo::odds::Rules;
using trio_tempo::odds::Settings;

double amount(PyObject* value) {
    const double x = PyFloat_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) py::throw_pending();
    return x;
}

Rules rules_of(PyObject* value) {
    const long rules = PyLong_AsLong(value);
    if (rules == -1 && PyErr_Occurred()) py::throw_pending();
    if (rules < 0 || rules > 2) {
        PyErr_Format(PyExc_ValueError, "unknown rules %ld", rules);
        py::throw_pending();
    }
    return static_cast<Rules>(rules);
}

[[noreturn]] void raise_value_error(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    py::throw_pending();
}

// Thrown out of the solve when a signal handler raised; its error is pending.
struct Interrupted {};

// How often a long solve takes the interpreter's lock back to honour signals.
constexpr auto signal_interval = std::chrono::milliseconds(50);

// The solve runs without the interpreter's lock; its failure is raised once
// the lock is back.
trio_tempo::odds::Odds solve_unlocked(const Settings& settings) {
    trio_tempo::odds::Odds odds;
    std::exception_ptr failure;
    auto next_check = std::chrono::steady_clock::now() + signal_interval;
    Py_BEGIN_ALLOW_THREADS
    const auto honour_signals = [&] {
        if (std::chrono::steady_clock::now() < next_check) return;
        PyEval_RestoreThread(_save);
        const bool raised = PyErr_CheckSignals() < 0;
        _save = PyEval_SaveThread();
        if (raised) throw Interrupted{};
        next_check = std::chrono::steady_clock::now() + signal_interval;
    };
    try {
        odds = trio_tempo::odds::solve(settings, honour_signals);
    } catch (...) {
        failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (!failure) return odds;
    try {
        std::rethrow_exception(failure);
    } catch (const Interrupted&) {
        py::throw_pending();
    } catch (const std::domain_error& error) {
        raise_value_error(error.what());
    } catch (const std::length_error& error) {
        raise_value_error(error.what());
    }
}

PyObject* solve_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return py::guard("tabletop._odds.solve", [&] {
        if (nargs != 6) {
            PyErr_Format(PyExc_TypeError, "solve() takes exactly 6 arguments (%zd given)", nargs);
            py::throw_pending();
        }
        const Settings settings{amount(args[0]), amount(args[1]), amount(args[2]),
                                amount(args[3]), rules_of(args[4]), amount(args[5])};
        const trio_tempo::odds::Odds odds = solve_unlocked(settings);
        return py::tuple(py::floating(odds.goal), py::floating(odds.loss_limit), py::floating(odds.street_limit),
                         py::floating(odds.expected_spins), py::floating(odds.expected_staked),
                         py::floating(odds.expected_net));
    });
}

PyMethodDef functions[] = {
    {"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_function)), METH_FASTCALL,
     "solve(base_unit, initial_balance, goal, max_loss, rules, street_limit) -> tuple"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "tabletop._odds", "Exact odds of a run.", 0, functions, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__odds() { return PyModuleDef_Init(&definition); }
