// A file closed after its use as leaving a `with` block closes it: also when
// the use fails, the use's error then staying the one reported (or becoming
// the context of a failing close).
#pragma once

#include "shared/boundary.hpp"
#include "shared/py.hpp"

namespace py {

namespace detail {
inline Name close_method{"close"};
}  // namespace detail

// Runs body(), then closes the file whether the body failed or not.
template <class Body>
Owned closing(const Owned& file, Body&& body) {
  Owned result;
  try {
    result = body();
  } catch (...) {
    set_error_from_current_exception();
    close_after_failure(file.get());
    throw_pending();
  }
  call_method(file, detail::close_method);
  return result;
}

}  // namespace py
