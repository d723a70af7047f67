#pragma once

// Matching the arguments of a call to a static parameter description, and converting each one.

#include <array>
#include <cstddef>
#include <string_view>

#include "ext/binding/convert.hpp"
#include "ext/binding/errors.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// The arguments of one call: vectorcall form (keyword names in `kwnames`, their values after the
// positional ones) or tuple-and-dict form (constructors).
struct CallArgs {
    PyObject* const* args = nullptr;
    Py_ssize_t nargs = 0;
    PyObject* kwnames = nullptr;  // tuple of str or null
    PyObject* kwargs = nullptr;   // dict or null
};

// Static description of a parameter list. `cls` is empty for a module function; `fn` is "__new__"
// for a constructor. The first `positional_only` parameters cannot be given by keyword; the first
// `required` ones must be given; the others default to None. Build it with `signature(...)`.
template <std::size_t N>
struct Signature {
    std::string_view cls;
    std::string_view fn;
    std::array<const char*, N> names;
    std::size_t positional_only;
    std::size_t required;
};

template <std::size_t N>
constexpr Signature<N> signature(std::string_view cls, std::string_view fn, const char* const (&names)[N],
                                 std::size_t positional_only = 0, std::size_t required = N) {
    Signature<N> sig{cls, fn, {}, positional_only, required};
    for (std::size_t i = 0; i < N; ++i) sig.names[i] = names[i];
    return sig;
}

// A callable without parameters that still has to refuse arguments itself (a constructor).
constexpr Signature<0> signature(std::string_view cls, std::string_view fn) { return {cls, fn, {}, 0, 0}; }

// Fills `slots` (the caller's objects, not owned here; null where nothing was given) or raises the TypeError of the
// first mismatch: surplus positionals; then each keyword in the order given (unexpected or repeated
// fails at once); then positional-only parameters given by keyword; then missing required ones.
void match_arguments(std::string_view cls, std::string_view fn, const char* const* names, std::size_t count,
                     std::size_t positional_only, std::size_t required, const CallArgs& call, PyObject** slots);

// Matched arguments of one call; `get<T>(i)` converts parameter i (the value, or None when an optional
// parameter was not given). A failed conversion keeps its exception and gains the note
// "while processing '<parameter>'".
template <std::size_t N>
class Arguments {
public:
    Arguments(const Signature<N>& sig, const CallArgs& call) : sig_(sig) {
        match_arguments(sig.cls, sig.fn, sig.names.data(), N, sig.positional_only, sig.required, call,
                        slots_.data());
    }

    template <class T>
    T get(std::size_t i) const {
        try {
            return Convert<T>::from(value(i));
        } catch (const PythonError&) {
            note_parameter(sig_.names[i]);
            throw;
        }
    }

    // The argument as given (owned by the caller), None when an optional parameter was not given.
    PyObject* value(std::size_t i) const { return slots_[i] != nullptr ? slots_[i] : Py_None; }
    bool given(std::size_t i) const { return slots_[i] != nullptr; }

private:
    static void note_parameter(const char* name) {
        add_note_to_pending_error(std::string("while processing '") + name + "'");
    }

    const Signature<N>& sig_;
    std::array<PyObject*, N> slots_{};
};

}  // namespace quorrindel::ext
