#pragma once

// The fault guard: no C++ exception crosses into the interpreter. Every Python-visible callable
// runs its body through `guard`, which returns the interpreter's error indication after turning the
// exception into a Python error.

#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// Sets the Python error for the exception being handled (call inside a catch block):
//   Fault                  -> quorrindel.NativeFault with the fault's text
//   PythonError            -> the error already set stays
//   std::bad_alloc         -> MemoryError
//   engine error types     -> their Python exceptions (mapped in guard.cpp, in one place)
//   anything else          -> reported like a fault, then NativeFault
// The forced unwinding of a thread ended during interpreter shutdown is rethrown, never swallowed.
void set_error_from_current_exception();

// Runs `body` (returning Ref); the new reference, or nullptr with the Python error set. A body may
// return an empty Ref without an error set where the slot allows it (iteration's end).
template <class Body>
PyObject* guard(Body&& body) {
    try {
        return body().release();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// The same for slots that return 0 on success and -1 on error (the module's execution step).
template <class Body>
int guard_status(Body&& body) {
    try {
        body();
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace quorrindel::ext
