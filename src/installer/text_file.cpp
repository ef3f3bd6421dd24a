#include "text_file.hpp"

#include <cerrno>
#include <optional>

#include "installer.hpp"
#include "shared/boundary.hpp"
#include "shared/closing.hpp"
#include "temporary_files.hpp"

namespace add_strategy {
namespace {

py::Name readlines{"readlines"};
py::Name writelines{"writelines"};
py::Name flush{"flush"};
py::Name fileno{"fileno"};
py::Name close{"close"};
py::Name fsync{"fsync"};
py::Name fsdecode{"fsdecode"};
py::Name realpath{"realpath"};
py::Name split{"split"};
py::Name join{"join"};
py::Name stat{"stat"};
py::Name st_mode{"st_mode"};
py::Name chmod{"chmod"};
py::Name replace{"replace"};

py::Owned open(PyObject* file_path, const char* mode) {
  return py::call(builtin(Builtin::open), file_path, py::text(mode));
}

// Removes what is left of a new file once writing it has failed; the error
// that made it fail stays the one reported.
void remove_after_failure(const py::Owned& os, const py::Owned& file_path) noexcept {
  py::PendingErrorGuard keep;
  py::Owned removed = py::Owned::consuming(PyObject_CallMethod(os.get(), "remove", "O", file_path.get()));
  if (!removed) PyErr_Clear();
}

void take_permission_bits(const py::Owned& os, const py::Owned& file_path, const py::Owned& from) {
  py::Owned mode = py::attr(py::call_method(os, stat, from), st_mode);
  py::Owned permission_bits = py::require(PyNumber_And(mode.get(), py::integer(07777).get()));
  py::call_method(os, chmod, file_path, permission_bits);
}

// A FIFO or a device would block the read, or never end it: such a page is
// refused as `open` refuses a folder. The interpreter's own `os` asks (the
// namespace's `os` is the page's to rebind); what it cannot tell is left to
// `open` to report.
void refuse_unless_regular_or_folder(PyObject* file_path) {
  py::Owned os = py::require(PyImport_ImportModule("os"));
  PyObject* status = PyObject_CallMethod(os.get(), "stat", "O", file_path);
  if (status == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) py::throw_pending();
    PyErr_Clear();
    return;
  }
  py::Owned mode = py::attr(py::Owned::consuming(status), st_mode);
  py::Owned kind = py::require(PyNumber_And(mode.get(), py::integer(0170000).get()));
  if (py::eq(kind, py::integer(0100000)) || py::eq(kind, py::integer(0040000))) return;  // S_IFREG, S_IFDIR
  PyErr_SetObject(PyExc_OSError,
                  py::tuple(py::integer(EINVAL), py::text("Not a regular file"), py::Owned::owning(file_path)).get());
  py::throw_pending();
}

}  // namespace

py::Owned read_lines(PyObject* file_path) {
  refuse_unless_regular_or_folder(file_path);
  py::Owned file = open(file_path, "r");
  return py::closing(file, [&] { return py::call_method(file, readlines); });
}

void rewrite(PyObject* file_path, PyObject* elements) {
  // Only a file that could be written in place is replaced, and refusing it
  // gives the same error as writing it in place would.
  py::call_method(open(file_path, "a"), close);

  py::Owned os = global(names::os);
  py::Owned os_path = py::attr(os, names::path);
  // Through a link, the file it points to is the one replaced.
  py::Owned target = py::call_method(os, fsdecode, py::call_method(os_path, realpath, file_path));
  auto [folder, name] = py::unpack_pair(py::call_method(os_path, split, target).get());
  py::Owned temporary = py::call_method(os_path, join, folder, temporary_name(name));

  py::Owned file = open(temporary.get(), "x");
  // Held until the page is replaced, or the new file removed after a failure.
  std::optional<TemporaryClaim> claim;
  try {
    py::closing(file, [&] {
      claim.emplace(os, temporary);
      remove_stale_temporaries(os, folder, name, temporary);
      // The bits go on before the content does: a private page is never
      // readable by others, not even for a moment.
      take_permission_bits(os, temporary, target);
      py::call_method(file, writelines, elements);
      py::call_method(file, flush);
      py::call_method(os, fsync, py::call_method(file, fileno));
      return py::none();
    });
    py::call_method(os, replace, temporary, target);
    claim->release();
  } catch (...) {
    py::set_error_from_current_exception();
    remove_after_failure(os, temporary);
    py::throw_pending();
  }
}

}  // namespace add_strategy
