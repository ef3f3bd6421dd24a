// The page's hold on Windows (see PageLock): there is no flock, and a lock
// taken with LockFileEx is mandatory over the bytes it covers. So the lock is
// on one byte far beyond the end of any page, which no read or write of the
// page touches, through a handle of its own that shares reading, writing and
// deletion: the rewrite reads the page, writes its new file and puts it in
// the page's place while the hold stands. The lock is the handle's; the
// system drops it when the handle is closed or the process ends, however it
// ends. Built only for Windows.
#ifdef _WIN32

// The interpreter's header first, as it asks.
#include "temporary_files.hpp"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace add_strategy {
namespace {

// Bytes 2**62 and up: beyond any file the host's page could be.
constexpr DWORD locked_byte_high = 0x40000000;

py::Name realpath{"realpath"};
py::Name fsdecode{"fsdecode"};
py::Name path{"path"};

struct WideText {
  wchar_t* text = nullptr;
  ~WideText() { PyMem_Free(text); }
};

struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity&) const = default;
};

// Opens the file for the hold: reading only, sharing everything, the
// file itself rather than a link at its name. None where it cannot be had.
HANDLE open_shared(const wchar_t* name) {
  PyThreadState* saved = PyEval_SaveThread();
  HANDLE handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  PyEval_RestoreThread(saved);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// The file behind a handle, and whether it is a regular file.
bool identify(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Blocking, without the interpreter's lock, as long as another rewrite of the
// page holds it.
bool lock(HANDLE handle) {
  OVERLAPPED where{};
  where.OffsetHigh = locked_byte_high;
  PyThreadState* saved = PyEval_SaveThread();
  const BOOL locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where);
  PyEval_RestoreThread(saved);
  return locked != 0;
}

}  // namespace

PageLock::PageLock(PyObject* file_path) {
  os_ = py::require(PyImport_ImportModule("os"));
  py::Owned target;
  try {
    target =
        py::call_method(os_, fsdecode, py::call_method(py::attr(os_, path), realpath, py::Owned::owning(file_path)));
  } catch (const py::PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();  // a path the read cannot use either: it reports the fault
    return;
  }
  WideText name;
  name.text = PyUnicode_AsWideCharString(target.get(), nullptr);
  if (name.text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) py::throw_pending();
    PyErr_Clear();  // a name no file can have (a NUL in it): the read reports it
    return;
  }
  for (;;) {
    HANDLE handle = open_shared(name.text);
    if (handle == nullptr) return;  // the read says why
    Identity held;
    if (!identify(handle, held) || !lock(handle)) {
      CloseHandle(handle);
      return;
    }
    HANDLE now = open_shared(name.text);
    Identity current;
    const bool same = now != nullptr && identify(now, current) && current == held;
    if (now != nullptr) CloseHandle(now);
    if (same) {
      handle_ = handle;
      return;
    }
    // The rewrite that held the page replaced it: the lock to take is the
    // new file's.
    CloseHandle(handle);
  }
}

PageLock::~PageLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace add_strategy

#endif  // _WIN32
