/*
 * Moves errors between C++ and Python. raise and raise_not_instance set a Python error and throw
 * PythonError. throw_python_error turns a pending error into a C++ throw, rebuilding a NativeFault
 * as a Fault. set_native_fault does the reverse, turning a Fault into a pending NativeFault. The
 * NativeFault class is stored once in native_fault_class, made either by create_native_fault_type
 * or lazily by native_fault_type. The text helpers fall back to placeholder strings rather than
 * leaving an error set.
 */
#include "ext/binding/errors.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorrindel::ext {

namespace {

constexpr const char* kNativeFaultDoc =
    "Raised when native code called from Python fails internally.\n\n"
    "Like SystemExit it derives from BaseException, so that it typically propagates through the whole\n"
    "stack and ends the interpreter.";

Ref text_object(std::string_view message) {
    // The "replace" handler turns invalid UTF-8 into U+FFFD, so a null result comes only from
    // other failures such as memory.
    return Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
}

// Made once per process, kept until it exits.
PyObject* native_fault_class = nullptr;

PyObject* new_native_fault_class() {
    // Being outside Exception is what makes discard_error rethrow it instead of clearing it.
    return PyErr_NewExceptionWithDoc("quorrindel.NativeFault", kNativeFaultDoc, PyExc_BaseException, nullptr);
}

// A fetched error, released back to the interpreter or dropped with its references.
struct FetchedError {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;

    // Taking the error out leaves none pending while this lives. All three fields stay null if
    // nothing was pending. Unless restore hands the references back, the destructor drops them.
    FetchedError() { PyErr_Fetch(&type, &value, &traceback); }
    FetchedError(const FetchedError&) = delete;
    FetchedError& operator=(const FetchedError&) = delete;
    ~FetchedError() {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    void normalize() {
        PyErr_NormalizeException(&type, &value, &traceback);
        // The traceback is stored on the value so it survives where only the value is kept, such
        // as an exception's context.
        if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    }
    void restore() {
        PyErr_Restore(type, value, traceback);
        type = value = traceback = nullptr;
    }
};

}  // namespace

void raise(PyObject* type, std::string_view message) {
    Ref text = text_object(message);
    // If the text could not be built, its own error stays set and PythonError is still thrown.
    if (text) PyErr_SetObject(type, text.get());
    throw PythonError{};
}

void raise_not_instance(PyObject* object, std::string_view expected) {
    std::string message;
    if (object == Py_None) {
        message = "'None' is not an instance of '";
    } else {
        // For example, an int passed where a str is wanted gives "'int' object is not an instance
        // of 'str'".
        message = "'" + type_qualname(object) + "' object is not an instance of '";
    }
    message += expected;
    message += "'";
    raise(PyExc_TypeError, message);
}

std::string type_qualname(PyObject* object) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return utf8_lossy(name.get());
}

std::string utf8_lossy(PyObject* text) {
    Py_ssize_t size = 0;
    // This fast path fails on lone surrogates, which strict UTF-8 cannot encode. The loop below
    // encodes by hand instead: U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and then 0x80|0x29=0xA9.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();
    std::string out;
    const Py_ssize_t length = PyUnicode_GetLength(text);
    if (length < 0) {
        PyErr_Clear();
        return out;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(text, i);
        // Surrogates have no UTF-8 form, so each one becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string display(PyObject* object) {
    Ref text = Ref::steal(PyObject_Str(object));
    if (text) return utf8_lossy(text.get());
    // A NativeFault raised by __str__ is carried on. Any other error is reported through the
    // unraisable hook, which clears it, and a placeholder is returned.
    if (is_native_fault(PyErr_Occurred())) throw_python_error();
    write_unraisable(object);
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    return "<unprintable " + utf8_lossy(name.get()) + " object>";
}

void discard_error() {
    // Errors outside Exception, such as KeyboardInterrupt, SystemExit and NativeFault, are thrown
    // on rather than cleared.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();
    PyErr_Clear();
}

void write_unraisable(PyObject* context) { PyErr_WriteUnraisable(context); }

void add_note_to_pending_error(std::string_view note) {
    static InternedName add_note_name("add_note");
    // Taken out first: nothing below may run while it is pending, and a failure here must not replace it.
    FetchedError error;
    if (error.type == nullptr) return;
    error.normalize();
    PyObject* method = add_note_name.get_or_null();
    // The note is built only if the method name was interned and the error has a value. Any
    // failure leaves `result` empty.
    Ref text = method != nullptr && error.value != nullptr ? text_object(note) : Ref();
    Ref result = text ? Ref::steal(PyObject_CallMethodOneArg(error.value, method, text.get())) : Ref();
    if (!result) PyErr_Clear();  // a note that cannot be added is left out
    // The original error is put back whether or not the note was added.
    error.restore();
}

void create_native_fault_type() {
    // check throws PythonError if creation fails. release keeps the reference for the life of the
    // process.
    if (native_fault_class == nullptr) native_fault_class = check(new_native_fault_class()).release();
}

PyObject* native_fault_type() {
    if (native_fault_class == nullptr) {
        // The pending error is set aside so that creating the class neither sees nor replaces it.
        // If creation fails, it becomes a Fault.
        FetchedError pending;
        native_fault_class = new_native_fault_class();
        if (native_fault_class == nullptr) {
            PyErr_Clear();
            fault("Failed to initialize new exception type.");
        }
        pending.restore();
    }
    return native_fault_class;
}

// A null type never matches, so before the class exists nothing counts as a native fault.
bool is_native_fault(PyObject* type) noexcept { return type != nullptr && type == native_fault_class; }

void set_native_fault(const Fault& fault) noexcept {
    try {
        // A Python error that was pending when the fault struck stays with it, as its context.
        FetchedError interrupted;
        interrupted.normalize();
        PyObject* type = native_fault_type();
        const std::string_view text = fault.text() ? std::string_view(*fault.text()) : kFaultFallbackText;
        Ref value = text_object(text);
        if (!value) quorrindel::fault("could not build the text of a native fault");
        // An instance is built only when there is an interrupted error to attach as its context.
        // Without one, or if the call fails, the fault is set from its text alone.
        Ref instance = interrupted.value != nullptr ? Ref::steal(PyObject_CallOneArg(type, value.get())) : Ref();
        if (instance) {
            // Restored rather than set: setting would replace the context with the error being handled.
            PyException_SetContext(instance.get(), Ref::incref(interrupted.value).release());
            PyErr_Restore(Ref::incref(type).release(), instance.release(), nullptr);
        } else {
            PyErr_Clear();
            PyErr_SetObject(type, value.get());
        }
    } catch (...) {
        // This function is noexcept and its callers sit at the interpreter boundary, so any throw
        // from above, such as a Fault over the text or std::bad_alloc, ends the process.
        std::fputs("fatal runtime error: a native fault was not caught at the boundary to the interpreter\n",
                   stderr);
        std::abort();
    }
}

void throw_python_error() {
    FetchedError error;
    if (error.type == nullptr) {
        // This guarantees that callers catching PythonError always find an error set.
        PyErr_SetString(PyExc_SystemError, "a call into the interpreter failed without setting an exception");
        throw PythonError{};
    }
    if (!is_native_fault(error.type)) {
        error.restore();
        throw PythonError{};
    }
    // Raised by other native code: show where it came through Python, then carry it on unchanged.
    error.normalize();
    // Flushing stdout first keeps buffered output ahead of the traceback written to stderr.
    std::fflush(stdout);
    PySys_WriteStderr("A native fault came back from a call into Python and continues unchanged.\n"
                      "Its Python traceback, from where it was raised:\n");
    PyErr_Display(error.type, error.value, error.traceback);
    std::optional<std::string> text;
    if (error.value != nullptr) {
        Ref str = Ref::steal(PyObject_Str(error.value));
        if (str) {
            text = utf8_lossy(str.get());
        } else {
            PyErr_Clear();
        }
    }
    // Only the text crosses into the Fault, or none if str() failed. The Python error itself is
    // dropped when `error` is destroyed.
    throw Fault(std::move(text));
}

}  // namespace quorrindel::ext
