// `_binding_probe`: a test-only extension module that reaches every part of the binding layer
// (parameter kinds, borrows, class shapes, the fault guard) before the module's own classes use them.

#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/limits.hpp"
#include "ext/binding/binding.hpp"

namespace probe {

using namespace quorrindel::ext;

// Holds one Python object. `cell_compare` compares two cells by the identity of that object, not
// by its value.
struct Cell {
    Ref value;
};
struct Base {};
// `left` is the number of values still to yield. `countdown_next` returns the current count and
// then lowers it, so a start of 3 yields 3, 2, 1 and then stops.
struct Countdown {
    std::uint64_t left = 0;
};

}  // namespace probe

namespace quorrindel::ext {
// Each specialisation gives the binding layer the class's Python name and a `spec()`. The `spec()`
// bodies are defined at the end of the file, after the probe functions they point to.
template <>
struct PyClass<probe::Cell> {
    static constexpr const char* name = "quorrindel.Cell";
    static ClassSpec spec();
};
template <>
struct PyClass<probe::Base> {
    static constexpr const char* name = "quorrindel.Base";
    static ClassSpec spec();
};
template <>
struct PyClass<probe::Countdown> {
    static constexpr const char* name = "quorrindel.Countdown";
    static ClassSpec spec();
};
}  // namespace quorrindel::ext

namespace probe {

// Wraps the new Python object with `check`, which also handles a null result from the C API call.
Ref integer(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
Ref real(double v) { return check(PyFloat_FromDouble(v)); }
// `Py_True` and `Py_False` are shared singletons, so the reference is increfed rather than
// created.
Ref flag(bool v) { return Ref::incref(v ? Py_True : Py_False); }

template <class... R>
Ref tuple(R... items) {
    // `PyTuple_Pack` takes its own reference to each item. The by-value `Ref` temporaries can
    // release theirs when this returns.
    return check(PyTuple_Pack(sizeof...(R), items.get()...));
}

// ---- Cell -------------------------------------------------------------------------------------

Ref cell_new(PyTypeObject* type, const CallArgs& call) {
    // The signature is a function-local constant built once. `Arguments` checks each call's
    // positional and keyword arguments against it.
    static constexpr auto sig = signature("Cell", "__new__", {"value"});
    Arguments args(sig, call);
    return new_instance(type, Cell{args.get<Ref>(0)});
}

// Returns a copy of the stored `Ref`, so the caller gets the very object the cell holds.
Ref cell_value(Instance<Cell>& self) { return self.borrow()->value; }

Ref cell_set(Instance<Cell>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Cell", "set", {"value"});
    Arguments args(sig, call);
    // A mutable borrow is held while the value is replaced.
    auto cell = self.borrow_mut();
    cell->value = args.get<Ref>(0);
    return none();
}

Ref cell_set_float(Instance<Cell>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Cell", "set_float", {"value"});
    Arguments args(sig, call);
    auto cell = self.borrow_mut();
    // Converts the argument to a C++ `double` and back, so the cell ends up holding a fresh Python
    // float rather than the argument object.
    cell->value = real(args.get<double>(0));
    return none();
}

Ref cell_call(Instance<Cell>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Cell", "call", {"fn"});
    Arguments args(sig, call);
    // `cell` is kept alive across the call, so `fn` runs while this instance is borrowed. This
    // probes what happens if `fn` touches the same cell.
    auto cell = self.borrow();
    return check(PyObject_CallNoArgs(args.value(0)));
}

Ref cell_pair(Instance<Cell>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Cell", "pair", {"other"});
    Arguments args(sig, call);
    auto cell = self.borrow();
    // `other` may be the same object as `self`, in which case two shared borrows of one cell are
    // held at once.
    auto other = args.get<Shared<Cell>>(0);
    return tuple(cell->value, other->value);
}

// Receives the class it was called on and builds the instance with that type, so calling through a
// subclass yields that subclass.
Ref cell_of(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("Cell", "of", {"value"});
    Arguments args(sig, call);
    return new_instance(type, Cell{args.get<Ref>(0)});
}

// A cell built this way holds None.
Ref cell_empty(PyTypeObject* type) { return new_instance(type, Cell{none()}); }

Ref cell_compare(Instance<Cell>& self, PyObject* other, int op) {
    auto cell = self.borrow();
    // Only `==` and `!=` are handled. Other operators, or a non-Cell operand, return
    // `NotImplemented` so Python can try the reflected operation.
    if ((op != Py_EQ && op != Py_NE) || !is_instance<Cell>(other)) return Ref::incref(Py_NotImplemented);
    auto that = Instance<Cell>::from(other)->borrow();
    // This is pointer identity. `Cell(x) == Cell(x)` is true, but two cells holding equal yet
    // distinct objects, such as `1000` and `int("1000")`, compare unequal.
    const bool same = cell->value.get() == that->value.get();
    return flag(op == Py_EQ ? same : !same);
}

Ref cell_repr(Instance<Cell>& self) {
    auto cell = self.borrow();
    return new_str("Cell(" + display(cell->value.get()) + ")");
}

// The docstrings use CPython's `name(signature)\n--\n\n` form so that a text signature is exposed.
// The empty entry terminates the table.
PyMethodDef cell_methods[] = {
    method<cell_set>("set", "set($self, value)\n--\n\nReplaces the value."),
    method<cell_set_float>("set_float", "set_float($self, value)\n--\n\n"),
    method<cell_call>("call", "call($self, fn)\n--\n\n"),
    method<cell_pair>("pair", "pair($self, other)\n--\n\n"),
    class_method<cell_of>("of", "of($cls, value)\n--\n\n"),
    class_method<cell_empty>("empty", "empty($cls)\n--\n\n"),
    {},
};
// Only a getter is given, so `value` can be changed only through the `set` methods.
PyGetSetDef cell_properties[] = {property<cell_value>("value"), {}};

// ---- Base, Countdown --------------------------------------------------------------------------

Ref base_new(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("Base", "__new__");
    Arguments args(sig, call);
    return new_instance(type, Base{});
}

// Returns the iterator itself with a new reference. The borrow is taken only to pass through the
// binding layer's borrow check.
Ref countdown_iter(Instance<Countdown>& self) {
    auto guard = self.borrow();
    return Ref::incref(self.object());
}

Ref countdown_next(Instance<Countdown>& self) {
    auto countdown = self.borrow_mut();
    // An empty `Ref` ends the iteration once `left` reaches zero. Post-decrement returns the count
    // before it is lowered.
    if (countdown->left == 0) return Ref();
    return integer(countdown->left--);
}

// ---- module functions -------------------------------------------------------------------------

#define PROBE_TAKE(fn_name, Type, result)                                 \
    Ref fn_name(PyObject*, const CallArgs& call) {                        \
        static constexpr auto sig = signature("", #fn_name, {"value"}); \
        Arguments args(sig, call);                                        \
        auto v = args.get<Type>(0);                                       \
        return result;                                                    \
    }

// Each line defines a one-parameter function named `value`. It converts the argument to `Type` and
// echoes it back through `result`, which can use the converted `v`.
PROBE_TAKE(take_index, std::size_t, integer(v))
PROBE_TAKE(take_u64, std::uint64_t, integer(v))
PROBE_TAKE(take_u8, std::uint8_t, integer(v))
PROBE_TAKE(take_f64, double, real(v))
PROBE_TAKE(take_flag, bool, flag(v))
PROBE_TAKE(take_str, std::string, new_str(v))
PROBE_TAKE(take_optional, std::optional<std::size_t>, v ? integer(*v) : none())
PROBE_TAKE(take_any, Ref, v)
PROBE_TAKE(take_cell, Shared<Cell>, v->value)
PROBE_TAKE(copy_cell, Cell, into_pyobject(std::move(v)))
PROBE_TAKE(display_text, Ref, new_str(display(v.get())))

Ref take_sequence(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "take_sequence", {"value"});
    Arguments args(sig, call);
    Ref out = check(PyList_New(0));
    // Each converted string is turned back into a Python str and appended. A failed append is
    // raised through `check_status`.
    for (const auto& s : args.get<std::vector<std::string>>(0)) check_status(PyList_Append(out.get(), new_str(s).get()));
    return out;
}

Ref take_dict(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "take_dict", {"value"});
    Arguments args(sig, call);
    Ref out = check(PyList_New(0));
    // Each key/value pair is returned as a `(str, float)` tuple in the order `DictItems` stores
    // them.
    for (const auto& [k, v] : args.get<DictItems<std::string, double>>(0).items)
        check_status(PyList_Append(out.get(), tuple(new_str(k), real(v)).get()));
    return out;
}

Ref take_map(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "take_map", {"value"});
    Arguments args(sig, call);
    // Only the number of entries is returned; the map itself is discarded after conversion.
    return integer(args.get<std::map<std::string, std::uint8_t>>(0).size());
}

Ref take_record(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "take_record", {"value"});
    Arguments args(sig, call);
    // Unpacks a three-element sequence into a string, an unsigned 64-bit integer and a double.
    auto [name, id, amount] = args.get<std::tuple<std::string, std::uint64_t, double>>(0);
    return tuple(new_str(name), integer(id), real(amount));
}

// A nested parameter: errors deep inside still name the top-level parameter once.
Ref take_rows(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "take_rows", {"rows"});
    Arguments args(sig, call);
    using Row = std::pair<std::string, std::unordered_map<std::string, std::vector<std::uint8_t>>>;
    // Converts the whole nested structure and reports only the number of rows.
    return integer(args.get<std::vector<Row>>(0).size());
}

Ref shape(PyObject*, const CallArgs& call) {
    // The text signature registered for this function gives `a` and `b` as positional-only and `d`
    // as defaulting to None.
    static constexpr auto sig = signature("", "shape", {"a", "b", "c", "d"}, 2, 3);
    Arguments args(sig, call);
    // `value(i)` yields a raw pointer, so each element is increfed before being packed.
    return tuple(Ref::incref(args.value(0)), Ref::incref(args.value(1)), Ref::incref(args.value(2)),
                 Ref::incref(args.value(3)));
}

Ref raise_fault(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "fault", {"text"});
    Arguments args(sig, call);
    auto message = args.get<std::optional<std::string>>(0);
    // A supplied message is passed on; None falls through to the message-less `fault()`.
    if (message) quorrindel::fault(*message);
    quorrindel::fault();
}

// A fault on an unnamed thread, handed over to the calling thread as the pool does.
Ref fault_in_thread(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "fault_in_thread", {"text"});
    Arguments args(sig, call);
    auto message = args.get<std::string>(0);
    // `failure` is captured by reference. `join` completes before it is read, so the exception
    // written on the worker thread is visible here.
    std::exception_ptr failure;
    std::thread([&] {
        try {
            quorrindel::fault(message);
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    // Rethrows the worker's exception on the calling thread, where the binding layer's guard can
    // translate it.
    std::rethrow_exception(failure);
}

Ref call_python(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "call", {"fn"});
    Arguments args(sig, call);
    // Unlike `cell_call`, no borrow is held here, so this calls `fn` with no instance involved.
    return check(PyObject_CallNoArgs(args.value(0)));
}

Ref throw_bad_alloc(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "throw_bad_alloc");
    Arguments args(sig, call);
    throw std::bad_alloc();
}

Ref throw_other(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "throw_other");
    Arguments args(sig, call);
    throw std::runtime_error("engine broke");
}

// The engine's limit errors, as a pricing call throws them.
Ref throw_limit(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "throw_limit", {"which"});
    Arguments args(sig, call);
    // Any value other than `"nesting"` selects the backtracking limit error.
    if (args.get<std::string>(0) == "nesting") throw quorrindel::NestingTooDeep();
    throw quorrindel::BacktrackingTooDeep();
}

// What the module's execution step does for each class and function, on any module object.
Ref add_to(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "add_to_module", {"module", "name", "value"});
    Arguments args(sig, call);
    const auto name = args.get<std::string>(1);
    // `name.c_str()` stays valid for the call because `name` outlives it. The value is increfed
    // because `add_to_module` takes a `Ref`.
    add_to_module(args.value(0), name.c_str(), Ref::incref(args.value(2)));
    return none();
}

// No terminating entry is present because `execute` walks this array with a range-for instead of
// handing it to Python as a table.
PyMethodDef function_defs[] = {
    function<take_index>("take_index", nullptr),
    function<take_u64>("take_u64", nullptr),
    function<take_u8>("take_u8", nullptr),
    function<take_f64>("take_f64", nullptr),
    function<take_flag>("take_flag", nullptr),
    function<take_str>("take_str", nullptr),
    function<take_optional>("take_optional", nullptr),
    function<take_any>("take_any", nullptr),
    function<take_cell>("take_cell", nullptr),
    function<copy_cell>("copy_cell", nullptr),
    function<display_text>("display_text", nullptr),
    function<take_sequence>("take_sequence", nullptr),
    function<take_dict>("take_dict", nullptr),
    function<take_map>("take_map", nullptr),
    function<take_record>("take_record", nullptr),
    function<take_rows>("take_rows", nullptr),
    function<shape>("shape", "shape(a, b, /, c, d=None)\n--\n\n"),
    function<raise_fault>("fault", nullptr),
    function<fault_in_thread>("fault_in_thread", nullptr),
    function<call_python>("call", nullptr),
    function<throw_bad_alloc>("throw_bad_alloc", nullptr),
    function<throw_other>("throw_other", nullptr),
    function<throw_limit>("throw_limit", nullptr),
    function<add_to>("add_to_module", nullptr),
};

Ref countdown(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "countdown", {"n"});
    Arguments args(sig, call);
    // `Countdown`'s spec marks it not instantiable, so instances come from this function rather
    // than from the class.
    return into_pyobject(Countdown{args.get<std::uint64_t>(0)});
}
// Kept outside `function_defs` and added separately in `execute`.
PyMethodDef countdown_def = function<countdown>("countdown", nullptr);

int execute(PyObject* module) {
    // Runs every registration step inside `guard_status`, which turns a thrown exception into the
    // int status the `Py_mod_exec` slot returns.
    return guard_status([&] {
        // Runs before any class or function is registered.
        prepare_process();
        register_class<Cell>(module);
        register_class<Base>(module);
        for (auto& def : function_defs) add_function(module, &def);
        add_function(module, &countdown_def);
    });
}

// Multi-phase initialisation: `execute` runs on each module object created from `definition`. The
// `{0, nullptr}` entry ends the slot list.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(execute)}, {0, nullptr}};
// `m_size` is 0, so the module keeps no per-module state.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_binding_probe", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace probe

namespace quorrindel::ext {
// Wires `cell_new` as the constructor along with the method, property, comparison and repr tables
// defined above.
ClassSpec PyClass<probe::Cell>::spec() {
    return {.doc = "Cell(value)\n--\n\nHolds one object.",
            .constructor = new_slot<probe::cell_new>,
            .methods = probe::cell_methods,
            .properties = probe::cell_properties,
            .richcompare = richcompare_slot<probe::cell_compare>,
            .repr = unary_slot<probe::cell_repr>};
}
ClassSpec PyClass<probe::Base>::spec() {
    // Only the base class is flagged subclassable, so Python code can derive from it.
    return {.doc = "Base()\n--\n\n", .constructor = new_slot<probe::base_new>, .subclassable = true};
}
ClassSpec PyClass<probe::Countdown>::spec() {
    // Gives only the iterator slots. With no constructor and instantiable set to false, instances
    // come from the module's `countdown` function.
    return {.iter = unary_slot<probe::countdown_iter>,
            .iternext = unary_slot<probe::countdown_next>,
            .instantiable = false};
}
}  // namespace quorrindel::ext

// Returns the definition rather than a module, leaving creation and the `execute` step to the
// interpreter.
PyMODINIT_FUNC PyInit__binding_probe() { return PyModuleDef_Init(&probe::definition); }
