#pragma once

// The layout of every instance of the module's classes: the object header, the borrow flag, the
// record. Borrow guards, and the trait through which a record type names its class.

#include <new>
#include <type_traits>
#include <utility>

#include "ext/binding/borrows.hpp"
#include "ext/binding/errors.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// Specialise for each record type that has a Python class:
//   template <> struct PyClass<ProgramRecord> {
//       static constexpr const char* name = "quorrindel.Program";   // full name, static storage
//       static ClassSpec spec();                                    // see type_object.hpp
//   };
template <class T>
struct PyClass;

template <class T>
concept HasPyClass = requires {
    { PyClass<T>::name } -> std::convertible_to<const char*>;
};

// The class name in messages: the part after "quorrindel.".
constexpr const char* short_class_name(const char* full_name) {
    const char* last = full_name;
    for (const char* p = full_name; *p != '\0'; ++p)
        if (*p == '.') last = p + 1;
    return last;
}

template <class T, bool Exclusive>
class Borrow;
// Shared use of an instance's record (const access); keeps the instance alive.
template <class T>
using SharedBorrow = Borrow<T, false>;
// Exclusive use of an instance's record; keeps the instance alive.
template <class T>
using ExclusiveBorrow = Borrow<T, true>;

template <class T>
struct Instance {
    PyObject ob_base;
    BorrowFlag borrow_flag;
    alignas(T) unsigned char storage[sizeof(T)];

    static Instance* from(PyObject* object) noexcept { return reinterpret_cast<Instance*>(object); }
    PyObject* object() noexcept { return &ob_base; }
    T& record() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }

    // RuntimeError "Already mutably borrowed" while an exclusive borrow is held.
    SharedBorrow<T> borrow() { return SharedBorrow<T>(this); }
    // RuntimeError "Already borrowed" while any borrow is held.
    ExclusiveBorrow<T> borrow_mut() { return ExclusiveBorrow<T>(this); }
};

template <class T, bool Exclusive>
class Borrow {
public:
    using Record = std::conditional_t<Exclusive, T, const T>;

    explicit Borrow(Instance<T>* instance) : owner_(Ref::incref(instance->object())), instance_(instance) {
        if (!held_.take(instance_->borrow_flag, Exclusive)) {
            raise(PyExc_RuntimeError, Exclusive ? "Already borrowed" : "Already mutably borrowed");
        }
    }
    Borrow(Borrow&& other) noexcept
        : owner_(std::move(other.owner_)), instance_(other.instance_), held_(std::move(other.held_)) {}
    Borrow& operator=(Borrow&&) = delete;

    Record& operator*() const noexcept { return instance_->record(); }
    Record* operator->() const noexcept { return &instance_->record(); }
    PyObject* object() const noexcept { return owner_.get(); }

private:
    Ref owner_;  // released after the borrow: declared first
    Instance<T>* instance_;
    HeldBorrow held_;
};

// A new instance of `type` (the class of T or, for a subclassable class, a subclass) around `record`.
template <class T>
Ref new_instance(PyTypeObject* type, T record) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) throw_python_error();
    // A collected class's record must not be traversed before it exists.
    const bool collected = PyType_IS_GC(type);
    if (collected) PyObject_GC_UnTrack(object);
    auto* instance = Instance<T>::from(object);
    new (&instance->borrow_flag) BorrowFlag();
    try {
        new (instance->storage) T(std::move(record));
    } catch (...) {
        // Not yet a complete instance: free it without running the record's destructor.
        type->tp_free(object);
        Py_DECREF(type);
        throw;
    }
    if (collected) PyObject_GC_Track(object);
    return Ref::steal(object);
}

}  // namespace quorrindel::ext
