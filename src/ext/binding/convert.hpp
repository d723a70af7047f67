#pragma once

// Conversions of Python values to C++ values, one specialisation of Convert<T> per parameter kind.
// `Convert<T>::from(object)` returns the value or throws PythonError with the Python error set. Used
// for arguments through Arguments::get<T>, which adds the parameter's note, and for items inside
// sequences, tuples and dictionaries.
//
//   T                                   Python accepted
//   std::uint64_t / std::size_t         int or __index__ (bool is 0 or 1), 0 .. 2^64-1
//   std::uint8_t                        int or __index__, 0 .. 255
//   double                              float, int, __float__ or __index__
//   bool                                True, False, or numpy's bool type
//   std::string                         str (sized UTF-8, U+0000 kept)
//   std::optional<U>                    None, or U
//   std::vector<U>                      any sequence but str, items in iteration order
//   std::unordered_map/std::map<K, V>   dict (subclasses too)
//   DictItems<K, V>                     dict, items in the dict's order
//   std::tuple<A...>, std::pair<A, B>   tuple (subclasses too) of exactly that length
//   Shared<T>                           instance of T's class, borrowed shared until it is dropped
//   T with PyClass<T>                   instance of T's class, its record copied
//   Ref                                 any object

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ext/binding/errors.hpp"
#include "ext/binding/instance.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

template <HasPyClass T>
PyTypeObject* type_object();

template <class T>
struct Convert;

// An instance of a module class taken by reference: the shared borrow is held as long as this is.
template <class T>
using Shared = SharedBorrow<T>;

// The items of a dict in its own order.
template <class K, class V>
struct DictItems {
    std::vector<std::pair<K, V>> items;
};

// Largest capacity reserved from a length hint; longer sequences grow as they are read.
inline constexpr std::size_t kMaxReservedItems = 4096;

std::uint64_t convert_u64(PyObject* object);
std::uint8_t convert_u8(PyObject* object);
double convert_f64(PyObject* object);
bool convert_flag(PyObject* object);
std::string convert_str(PyObject* object);
// The same without a copy: valid while `object` lives.
std::string_view convert_str_view(PyObject* object);
// Checks the sequence kind; returns the capacity hint.
std::size_t check_sequence(PyObject* object);
void check_dict(PyObject* object);
void check_tuple(PyObject* object, std::size_t expected_length);
// Next item of an iterator, or an empty Ref at its end.
Ref next_item(PyObject* iterator);

template <class T>
    requires std::same_as<T, unsigned long> || std::same_as<T, unsigned long long>
struct Convert<T> {
    static_assert(sizeof(T) == sizeof(std::uint64_t));
    static T from(PyObject* object) { return static_cast<T>(convert_u64(object)); }
};

template <>
struct Convert<std::uint8_t> {
    static std::uint8_t from(PyObject* object) { return convert_u8(object); }
};

template <>
struct Convert<double> {
    static double from(PyObject* object) { return convert_f64(object); }
};

template <>
struct Convert<bool> {
    static bool from(PyObject* object) { return convert_flag(object); }
};

template <>
struct Convert<std::string> {
    static std::string from(PyObject* object) { return convert_str(object); }
};

template <>
struct Convert<Ref> {
    static Ref from(PyObject* object) { return Ref::incref(object); }
};

template <class U>
struct Convert<std::optional<U>> {
    static std::optional<U> from(PyObject* object) {
        if (object == Py_None) return std::nullopt;
        return Convert<U>::from(object);
    }
};

template <class U>
struct Convert<std::vector<U>> {
    static std::vector<U> from(PyObject* object) {
        const std::size_t hint = check_sequence(object);
        std::vector<U> out;
        out.reserve(hint);
        Ref iterator = check(PyObject_GetIter(object));
        while (Ref item = next_item(iterator.get())) out.push_back(Convert<U>::from(item.get()));
        return out;
    }
};

namespace detail {

// Calls `take(key, value)` for each item of a dict, on a snapshot of its items so that conversions
// running Python code cannot disturb the walk.
template <class Take>
void for_each_dict_item(PyObject* object, Take&& take) {
    check_dict(object);
    Ref items = check(PyDict_Items(object));
    const Py_ssize_t size = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        take(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
    }
}

// Keys that convert alike: the later value wins.
template <class Map>
Map convert_map(PyObject* object) {
    Map out;
    for_each_dict_item(object, [&](PyObject* key, PyObject* value) {
        auto k = Convert<typename Map::key_type>::from(key);
        out.insert_or_assign(std::move(k), Convert<typename Map::mapped_type>::from(value));
    });
    return out;
}

template <class Tuple, std::size_t... I>
Tuple convert_fields(PyObject* object, std::index_sequence<I...>) {
    // Braced initialisation converts the fields in order.
    return Tuple{Convert<std::tuple_element_t<I, Tuple>>::from(PyTuple_GET_ITEM(object, I))...};
}

}  // namespace detail

template <class K, class V, class... Rest>
struct Convert<std::unordered_map<K, V, Rest...>> {
    static std::unordered_map<K, V, Rest...> from(PyObject* object) {
        return detail::convert_map<std::unordered_map<K, V, Rest...>>(object);
    }
};

template <class K, class V, class... Rest>
struct Convert<std::map<K, V, Rest...>> {
    static std::map<K, V, Rest...> from(PyObject* object) { return detail::convert_map<std::map<K, V, Rest...>>(object); }
};

template <class K, class V>
struct Convert<DictItems<K, V>> {
    static DictItems<K, V> from(PyObject* object) {
        DictItems<K, V> out;
        detail::for_each_dict_item(object, [&](PyObject* key, PyObject* value) {
            K k = Convert<K>::from(key);
            out.items.emplace_back(std::move(k), Convert<V>::from(value));
        });
        return out;
    }
};

template <class... A>
struct Convert<std::tuple<A...>> {
    static std::tuple<A...> from(PyObject* object) {
        check_tuple(object, sizeof...(A));
        return detail::convert_fields<std::tuple<A...>>(object, std::index_sequence_for<A...>{});
    }
};

template <class A, class B>
struct Convert<std::pair<A, B>> {
    static std::pair<A, B> from(PyObject* object) {
        check_tuple(object, 2);
        return detail::convert_fields<std::pair<A, B>>(object, std::index_sequence<0, 1>{});
    }
};

template <class T>
struct Convert<SharedBorrow<T>> {
    static SharedBorrow<T> from(PyObject* object) {
        if (!PyObject_TypeCheck(object, type_object<T>())) raise_not_instance(object, short_class_name(PyClass<T>::name));
        return Instance<T>::from(object)->borrow();
    }
};

template <HasPyClass T>
struct Convert<T> {
    static T from(PyObject* object) { return *Convert<SharedBorrow<T>>::from(object); }
};

}  // namespace quorrindel::ext
