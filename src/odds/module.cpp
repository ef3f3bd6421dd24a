// `tabletop._odds`: the exact odds of a run, for the companion package.
//
// solve(base_unit, initial_balance, goal, max_loss, rules, street_limit)
//     -> (goal, loss_limit, street_limit, expected_spins, expected_staked, expected_net)
// `rules` is the place in PROGRESSIONS of the progression played (None for the
// simulated run, then the live run's progressions); the amounts are floats
// equal to the run's arguments, of magnitude at most AMOUNT_BOUND.
// tabletop.odds is the interface to use.
#include <chrono>
#include <exception>
#include <iterator>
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
    if (rules < 0 || rules >= static_cast<long>(std::size(trio_tempo::odds::progression_names))) {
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

// What Python needs to know of the native side: the amount bound of the cent
// arithmetic and the progressions by rule number.
int add_constants(PyObject* module) {
    try {
        py::Owned bound = py::require(PyLong_FromLongLong(trio_tempo::simulator_argument_bound_int));
        py::require_status(PyModule_AddObjectRef(module, "AMOUNT_BOUND", bound.get()));
        py::Owned names = py::require(PyTuple_New(std::size(trio_tempo::odds::progression_names)));
        Py_ssize_t rules = 0;
        for (const char* name : trio_tempo::odds::progression_names) {
            PyTuple_SET_ITEM(names.get(), rules++, name == nullptr ? Py_NewRef(Py_None) : py::text(name).release());
        }
        py::require_status(PyModule_AddObjectRef(module, "PROGRESSIONS", names.get()));
        return 0;
    } catch (...) {
        py::set_error_from_current_exception();
        return -1;
    }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_constants)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "tabletop._odds", "Exact odds of a run.", 0, functions, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__odds() { return PyModuleDef_Init(&definition); }
