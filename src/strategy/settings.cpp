// The per-user settings file through which the host hands over the progression.
#include "settings_file.hpp"
#include "shared/closing.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {
py::Name stat_name{"stat"};
py::Name st_size{"st_size"};
py::Name load{"load"};
py::Name get{"get"};
py::Name trio_tempo_prog{settings_file::progression_key};
}  // namespace

py::Owned read_data_from_file(PyObject* file_path) {
  py::Owned status = py::call_method(global(names::os), stat_name, file_path);
  if (py::eq(py::attr(status, st_size), py::integer(0))) return py::none();

  py::Owned file = py::call(builtin(Builtin::open), file_path, py::text("r"));
  // The file is closed also when parsing fails.
  return py::closing(file, [&] { return py::call_method(global(names::json), load, file); });
}

py::Owned process_data(PyObject* data) { return py::call_method(data, get, trio_tempo_prog.get()); }

}  // namespace trio_tempo
