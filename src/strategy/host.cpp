/*
 * Makes the e-mail call with its one keyword argument, and creates the chart object.
 */
#include "host.hpp"

namespace trio_tempo::host {

void send_email(Table t, const Email& email) {
  py::Owned spin_pilot = global(names::Spin_Pilot);
  py::Owned send = py::attr(spin_pilot, operations::send_email);
  // The empty first slot is scratch space the callee may overwrite, as the offset flag below
  // permits.
  PyObject* argv[] = {nullptr,        t.casino,       t.table,         email.to_addr,
                      email.outcome,  email.currency, email.base_unit, email.initial_balance,
                      email.balance,  email.goal,     email.duration,  email.strategy_name,
                      email.from_addr};
  py::Owned keywords = py::tuple(py::Owned::owning(operations::from_addr.get()));
  // Counts casino through strategy_name; from_addr, last in argv, pairs with the keyword tuple
  // instead.
  constexpr std::size_t positional = 11;
  py::require(PyObject_Vectorcall(send.get(), argv + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.get()));
}

// The caller keeps the returned chart for update_graph, keep_alive and run.
py::Owned live_graph(PyObject* title, PyObject* name, PyObject* icon, PyObject* initial_balance) {
  return py::call_method(global(names::Zuze_Rerar), operations::LiveGraph, title, name, icon, initial_balance);
}

}  // namespace trio_tempo::host
