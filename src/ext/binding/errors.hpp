#pragma once

// Raising Python errors, texts of Python objects for messages, notes, unraisable errors, and the
// internal-fault exception class.

#include <string>
#include <string_view>

#include "core/fault.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// Sets `type(message)` and throws PythonError. The message is UTF-8 and may hold U+0000.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// TypeError "'{}' object is not an instance of '{}'" (or "'None' is not an instance of '{}'").
[[noreturn]] void raise_not_instance(PyObject* object, std::string_view expected);

// The `__qualname__` of the object's type, "<failed to extract type name>" when it cannot be read.
std::string type_qualname(PyObject* object);

// UTF-8 of a str; lone surrogates become U+FFFD. Never fails.
std::string utf8_lossy(PyObject* text);

// str(object) for a message. When str() fails the failure goes to the unraisable hook with the object
// as context and the text is "<unprintable {} object>" (type's __name__) or "<unprintable object>".
std::string display(PyObject* object);

// Drops the pending error of a call whose failure does not matter, when it is an ordinary error (an
// Exception). Anything else goes on: KeyboardInterrupt and SystemExit as they are, a native fault as a
// C++ Fault (see throw_python_error).
void discard_error();

// Sends the pending error to the interpreter's unraisable hook, with `context` (may be null).
void write_unraisable(PyObject* context);

// Adds `note` to the pending exception with its `add_note`; a failure to add it is dropped.
void add_note_to_pending_error(std::string_view note);

// Creates the internal-fault exception class once per process; the module's execution step calls it,
// so that a fault raised deep in a stack (where creating a class fails) finds the class made. A failure
// throws PythonError with the interpreter's error set.
void create_native_fault_type();

// The internal-fault exception class, created here if the execution step has not made it. A failure to
// create it is itself a fault, which cannot become a Python error.
PyObject* native_fault_type();

// Whether `type` (a pending error's type, may be null) is exactly the internal-fault exception class.
// Never creates the class: no error can be an instance of a class that does not exist yet.
bool is_native_fault(PyObject* type) noexcept;

// Sets the internal-fault exception for `fault`. Anything failing here aborts the process: the fault
// cannot be handed to the interpreter.
void set_native_fault(const Fault& fault) noexcept;

}  // namespace quorrindel::ext
