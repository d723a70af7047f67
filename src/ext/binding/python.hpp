#pragma once

// The one way the Python layer includes the interpreter's headers, and the owning reference.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <utility>

namespace quorrindel::ext {

// A Python error is set and the current call must return the interpreter's error indication.
// The fault guard turns it back into that return value.
struct PythonError {};

// Owns one reference (or none).
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Takes over a reference the caller owned.
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Adds a reference of its own to an object somebody else keeps alive.
    static Ref incref(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// Takes the pending Python error after a failed call into the interpreter and throws PythonError,
// leaving the error set. An internal-fault exception raised by other native code is not wrapped: its
// traceback goes to standard error and the fault continues here as a C++ Fault with the same text.
[[noreturn]] void throw_python_error();

// Results of interpreter calls that return a new reference or nullptr on error.
inline Ref check(PyObject* result) {
    if (result == nullptr) throw_python_error();
    return Ref::steal(result);
}

// Results of interpreter calls that return -1 on error.
inline int check_status(int status) {
    if (status == -1 && PyErr_Occurred()) throw_python_error();
    return status;
}

inline Ref none() { return Ref::incref(Py_None); }

// A str interned on first use and kept until the process exits: the names the module looks up again
// and again. Declare it `static`; it is read under the interpreter lock.
class InternedName {
public:
    explicit constexpr InternedName(const char* text) noexcept : text_(text) {}
    InternedName(const InternedName&) = delete;
    InternedName& operator=(const InternedName&) = delete;

    // The name, or nullptr with a Python error set when it could not be made (tried again next time).
    PyObject* get_or_null() noexcept {
        if (object_ == nullptr) object_ = PyUnicode_InternFromString(text_);
        return object_;
    }
    PyObject* get() {
        PyObject* name = get_or_null();
        if (name == nullptr) throw_python_error();
        return name;
    }

private:
    const char* text_;
    PyObject* object_ = nullptr;
};

// A new str from UTF-8 text (U+0000 kept); UnicodeDecodeError for invalid UTF-8.
inline Ref new_str(std::string_view utf8) {
    return check(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

}  // namespace quorrindel::ext
