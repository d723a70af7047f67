/*
 * Exposes the Python class Program, whose record pairs a VM procedure registry with the index of
 * the entry procedure. Every builder matches its call against a static signature, converts the
 * arguments, builds one Procedure and passes it to ProgramRecord::add. ProgramRecord::add
 * registers the procedure and moves the entry index to it. Templates share the work of builders
 * that differ only in the Procedure factory: one sub-procedure, an environment plus a
 * sub-procedure, or a list of branch tuples and a predicate. The execute methods live in
 * program_execution but sit in this class's method table, after the builders.
 */
#include "ext/program.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/formulae/ast.hpp"
#include "core/procedures.hpp"
#include "ext/floats.hpp"
#include "ext/formulas.hpp"
#include "ext/matrix/matrix_procedure.hpp"
#include "ext/program_execution.hpp"
#include "ext/values.hpp"

namespace quorrindel::ext {

// A std::length_error from VM::with_capacity is rethrown as std::bad_alloc, so an oversized hint
// is reported the same way as an allocation that failed. Other exceptions pass through unchanged.
ProgramRecord ProgramRecord::new_(std::optional<std::size_t> capacity) {
    // With no hint the record is default-constructed, so procedure_index is 0 until the first
    // successful add.
    if (!capacity) return ProgramRecord{};
    try {
        return ProgramRecord{VM::with_capacity(*capacity), 0};
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

// The order matters: vm.add_procedure reports a duplicate or missing index as an optional error,
// and vmerror_to_pyerr is [[noreturn]]. So procedure_index moves only when registration succeeded.
// Example: after add(3, p) succeeds, a second add(3, q) raises and the entry point stays 3.
void ProgramRecord::add(ProcedureIndex index, Procedure proc) {
    if (auto error = vm.add_procedure(index, std::move(proc))) vmerror_to_pyerr(*error);
    // Each successful add replaces the entry point, so execute always starts from the procedure
    // added last, whatever its index.
    procedure_index = index;
}

// Turns a registry error into a Python ValueError whose text is message(error). The function never
// returns normally.
void vmerror_to_pyerr(const VMError& error) { raise(PyExc_ValueError, message(error)); }

namespace {

using Self = Instance<ProgramRecord>;

// An empty optional from the capacity argument makes ProgramRecord::new_ skip pre-sizing. The
// record is then moved into a new instance of `type`, which may be a subclass.
Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "__new__", {"capacity"}, 0, 0);
    Arguments args(sig, call);
    return new_instance(type, ProgramRecord::new_(args.get<std::optional<std::size_t>>(0)));
}

// Only reads, so a shared borrow is enough. A program with nothing added reports 0, the same value
// as one whose last add used index 0.
Ref get_procedure_index(Self& self) {
    auto program = self.borrow();
    return check(PyLong_FromSize_t(program->procedure_index));
}

// ProgramRecord::copy copies the whole VM by value, so later adds to either program leave the
// other unchanged. into_pyobject wraps the copy as a separate Program object.
Ref copy(Self& self) {
    auto program = self.borrow();
    return into_pyobject(program->copy());
}

// Builders: match, borrow exclusively, convert in parameter order, build, store.

// The builders of a procedure over one sub-procedure, which differ only in the procedure they make.
template <Procedure (*make)(ProcedureIndex)>
Ref add_procedure_over(Self& self, const CallArgs& call, const Signature<2>& sig) {
    // Every argument is converted before add is called. A conversion failure therefore raises with
    // the registry untouched and the entry point unchanged.
    Arguments<2> args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto proc = args.get<ProcedureIndex>(1);
    // Whether `proc` names a procedure that was already added is checked by the VM during add, not
    // here.
    program->add(index, make(proc));
    return none();
}

// The signature is a function-local static constexpr, built once and shared by every call of this
// builder.
Ref add_identity_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_identity_procedure", {"index", "proc"});
    return add_procedure_over<&Procedure::Identity>(self, call, sig);
}

// `title` is optional. It is moved into the procedure rather than copied, and an empty optional is
// passed through as it is.
Ref add_undefined_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_undefined_procedure", {"index", "title"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto title = args.get<std::optional<std::string>>(1);
    program->add(index, Procedure::ReturnUndefined(std::move(title)));
    return none();
}

// The constant is converted to a double before the procedure is built, so an argument that is not
// a number fails before anything is registered.
Ref add_constant_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_constant_procedure", {"index", "value"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto value = args.get<double>(1);
    program->add(index, Procedure::ReturnConstant(value));
    return none();
}

// The attribute name is moved into the procedure. No check is made here that any demand actually
// has that attribute.
Ref add_getattr_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_getattr_procedure", {"index", "attr"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto attr = args.get<std::string>(1);
    program->add(index, Procedure::GetAttribute(std::move(attr)));
    return none();
}

// `default` is converted to a double, the same type as the values that the environment builders
// store under a variable name.
Ref add_varname_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_varname_procedure", {"index", "varname", "default"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto varname = args.get<std::string>(1);
    const auto default_value = args.get<double>(2);
    program->add(index, Procedure::GetVariable(std::move(varname), default_value));
    return none();
}

Ref add_formula_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_formula_procedure", {"index", "code", "procedures"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto code = args.get<std::string>(1);
    const auto procedures = args.get<std::vector<ProcedureIndex>>(2);
    // The formula text is parsed before add. If parsing raises, nothing is registered, and the
    // indices in `procedures` are checked only for a formula that parsed.
    program->add(index, Procedure::Formula(parse_formula(code), procedures));
    return none();
}

Ref add_ceil_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_ceil_procedure", {"index", "proc"});
    return add_procedure_over<&Procedure::Ceil>(self, call, sig);
}

Ref add_floor_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_floor_procedure", {"index", "proc"});
    return add_procedure_over<&Procedure::Floor>(self, call, sig);
}

Ref add_round_procedure(Self& self, const CallArgs& call) {
    // The parameters are converted in declared order: index, digits, method, proc.
    static constexpr auto sig = signature("Program", "add_round_procedure", {"index", "digits", "method", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    // Converted as std::uint8_t, so the accepted range of `digits` is whatever that conversion
    // allows.
    const auto digits = args.get<std::uint8_t>(1);
    const auto method_name = args.get<std::string>(2);
    const auto proc = args.get<ProcedureIndex>(3);
    // The method name is parsed only after all four arguments have converted. An unknown name
    // therefore surfaces only once index, digits and proc are valid.
    const RoundingMethod method = parse_method(method_name);
    program->add(index, Procedure::Round(digits, method, proc));
    return none();
}

// The builders of a procedure that runs a sub-procedure in a changed environment (set or defaults).
template <Procedure (*make)(VariableMap, ProcedureIndex)>
Ref add_environment_procedure(Self& self, const CallArgs& call, const Signature<3>& sig) {
    // Shared by add_setenv_procedure and add_setfallback_procedure; only the factory passed as
    // `make` differs between them.
    Arguments<3> args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto environment = args.get<DictItems<std::string, double>>(1);
    const auto proc = args.get<ProcedureIndex>(2);
    // The mapping's items are collected as string and double pairs and become the VariableMap held
    // by the new procedure.
    program->add(index, make(VariableMap(environment.items), proc));
    return none();
}

Ref add_setenv_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_setenv_procedure", {"index", "environment", "proc"});
    return add_environment_procedure<&Procedure::SetEnv>(self, call, sig);
}

Ref add_setfallback_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_setfallback_procedure", {"index", "environment", "proc"});
    return add_environment_procedure<&Procedure::SetFallback>(self, call, sig);
}

// Branching builders. The five methods differ only in the layout of one branch tuple and in the
// predicate each tuple becomes; one generic builder does the work for all of them.

using BranchingKind = Procedure (*)(std::vector<Branch>);

// A branch tuple: the predicate's fields, then the target procedure.
template <class... Fields>
using BranchTuple = std::tuple<Fields..., ProcedureIndex>;

// The module's only positional-only parameters.
constexpr Signature<4> branching_signature(std::string_view fn) {
    // The trailing 4 makes all four parameters positional-only. This matches the "/" that
    // QUORRINDEL_BRANCHING_PARAMETERS puts into the text signature, so the docstring and the
    // parser agree.
    return signature("Program", fn, {"index", "branches", "otherwise_procedure", "backtrack"}, 4);
}

template <class... Fields, std::size_t... I>
Branch branch_of(Predicate (*pred)(Fields...), BranchTuple<Fields...>& fields, std::index_sequence<I...>) {
    return Branch(pred(std::move(std::get<I>(fields))...), std::get<sizeof...(Fields)>(fields));
}

// Fields is deduced from the predicate factory's parameter list. So the tuple layout that the
// converter expects for `branches` follows each predicate's own signature.
template <class... Fields>
Ref add_branching(Self& self, const CallArgs& call, const Signature<4>& sig, Predicate (*pred)(Fields...)) {
    Arguments<4> args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto branches = args.get<std::vector<BranchTuple<Fields...>>>(1);
    const auto otherwise = args.get<std::optional<ProcedureIndex>>(2);
    // `backtrack` chooses between the two factories. Both take the same vector of branches.
    const BranchingKind make = args.get<bool>(3) ? &Procedure::MatchBacktrackingBranch : &Procedure::MatchBranch;

    std::vector<Branch> built;
    // The extra slot is for the otherwise branch, so that appending it never reallocates.
    built.reserve(branches.size() + 1);
    // The branches keep the order in which the caller listed them.
    for (auto& fields : branches) built.push_back(branch_of(pred, fields, std::index_sequence_for<Fields...>{}));
    // The otherwise branch, when there is one, always comes last. Copied from a constant: building it
    // in place trips g++ 12's uninitialised-variant warning.
    static const Predicate always = Predicate::Otherwise();
    // With no otherwise procedure, only the listed branches are kept. An empty `branches` with
    // None as otherwise gives an empty vector.
    if (otherwise) built.emplace_back(always, *otherwise);
    program->add(index, make(std::move(built)));
    return none();
}

// The branch tuples here take the fields of Predicate::Validity, followed by the target index.
Ref add_branching_procedure_with_validity_pred(Self& self, const CallArgs& call) {
    static constexpr auto sig = branching_signature("add_branching_procedure_with_validity_pred");
    return add_branching(self, call, sig, &Predicate::Validity);
}

Ref add_branching_procedure_with_execution_pred(Self& self, const CallArgs& call) {
    static constexpr auto sig = branching_signature("add_branching_procedure_with_execution_pred");
    return add_branching(self, call, sig, &Predicate::Execution);
}

// The branch tuples here take the fields of Predicate::Quantity, followed by the target index.
Ref add_branching_procedure_with_quantity_pred(Self& self, const CallArgs& call) {
    static constexpr auto sig = branching_signature("add_branching_procedure_with_quantity_pred");
    return add_branching(self, call, sig, &Predicate::Quantity);
}

// The branch tuples here take the fields of Predicate::MatchesAttributes, followed by the target
// index.
Ref add_branching_procedure_with_match_attr_pred(Self& self, const CallArgs& call) {
    static constexpr auto sig = branching_signature("add_branching_procedure_with_match_attr_pred");
    return add_branching(self, call, sig, &Predicate::MatchesAttributes);
}

Ref add_branching_procedure_with_attr_in_range_pred(Self& self, const CallArgs& call) {
    static constexpr auto sig = branching_signature("add_branching_procedure_with_attr_in_range_pred");
    return add_branching(self, call, sig, &Predicate::AttributeInRange);
}

// Appended to all five branching docstrings, so the text about `backtrack` is written once.
#define QUORRINDEL_BACKTRACK_DOC                                          \
    "\n\n"                                                                \
    "If `backtrack` is True we create a BacktrackingBranchingProcedure\n" \
    "instead of the BranchingProcedure."
// Used only by the two attribute-predicate methods. It adds the attribute and value notes after
// the backtrack text.
#define QUORRINDEL_ATTR_DOC                                                  \
    QUORRINDEL_BACKTRACK_DOC                                                 \
    "\n\n"                                                                   \
    "In this implementation, the type AttrId is just a string (we assume\n"  \
    "these attributes are always from the commodity).  The type CustomValue\n" \
    "can be numbers (float, and int), strings, datetime, timedelta and\n"    \
    "`ExternalObject`:class:\n"
// Builds the text signature. The "--" line followed by a blank line is where Python's
// introspection ends the signature it reads into __text_signature__.
#define QUORRINDEL_BRANCHING_PARAMETERS(tuple) \
    "(index: ProcedureIndex, branches: Sequence[Tuple[" tuple "]], "                       \
    "otherwise_procedure: Optional[ProcedureIndex], backtrack: bool, /)\n--\n\n"

// The matrix argument must convert to a MatrixProcedureRecord instance. Its procedure() is stored
// under `index`, and the matrix object itself stays a separate Python object.
Ref add_matrix_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_matrix_procedure", {"index", "matrix"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto matrix = args.get<Shared<MatrixProcedureRecord>>(1);
    program->add(index, matrix->procedure());
    return none();
}

// The first line, "Program(capacity=None)" followed by "--", gives Python the constructor's text
// signature.
constexpr const char* kClassDoc =
    "Program(capacity=None)\n--\n\n"
    "A representation of a pricing program.\n"
    "\n"
    "This class has a very delicate interface. You should rather build programs\n"
    "with the `create_program` function of the package.\n"
    "\n"
    "The rules:\n"
    "\n"
    "- Each procedure is identified uniquely by an integer. Every method that\n"
    "  adds a procedure takes an `index` parameter for it.\n"
    "\n"
    "- Reusing an index raises a ValueError.\n"
    "\n"
    "- Procedures that take sub-procedures need those added first; they refer\n"
    "  to them by their identifiers.\n"
    "\n"
    "- The last procedure added is the entry point of the pricing program.\n"
    "\n"
    "There are two groups of methods:\n"
    "\n"
    "- The `add_` methods create the program (again, prefer `create_program`)\n"
    "  and move its entry procedure to the procedure they add.\n"
    "\n"
    "- The methods that execute the program for a given demand.\n";

// The class's method order is part of its face: the branching builders and `add_matrix_procedure`
// take their places after `add_setfallback_procedure`, before `execute`.
PyMethodDef methods[] = {
    method<copy>("copy",
                 "copy($self)\n--\n\n"
                 "Make a deep copy of the program.\n\n"
                 "You can use this to cache programs that need further procedures.\n"
                 "After you created a program, you may want enclose its top procedure\n"
                 "as the sup-procedure, but keep the original program unaffected.\n"),
    method<add_identity_procedure>("add_identity_procedure",
                                   "add_identity_procedure(index: ProcedureIndex, proc: ProcedureIndex)\n--\n\n"
                                   "Add an IdentityProcedure to the current program with the given `index`"),
    method<add_undefined_procedure>("add_undefined_procedure",
                                    "add_undefined_procedure(index: int, title: Optional[str])\n--\n\n"
                                    "Add an UndefinedProcedure to the current program with the given `index`."),
    method<add_constant_procedure>("add_constant_procedure",
                                   "add_constant_procedure(index: int, value: float)\n--\n\n"
                                   "Add a ConstantProcedure to the current program with the given `index`."),
    method<add_getattr_procedure>("add_getattr_procedure",
                                  "add_getattr_procedure(index: int, attr: str)\n--\n\n"
                                  "Add a GetAttributeProcedure to the current program with the given\n`index`."),
    method<add_varname_procedure>("add_varname_procedure",
                                  "add_varname_procedure(index: ProcedureIndex, varname: str, default: float)\n--\n\n"
                                  "Add a GetVariableProcedure to the current program with the given\n`index`.\n\n"
                                  "The procedure returns the value of the variable `varname` in its\n"
                                  "environment, or `default` when the environment does not set it."),
    method<add_formula_procedure>("add_formula_procedure",
                                  "add_formula_procedure(index: ProcedureIndex, code: str, "
                                  "procedures: List[ProcedureIndex])\n--\n\n"
                                  "Add a FormulaProcedure to the current program with the given `index`.\n\n"
                                  "All sub-procedures must have been already added to the program.\n"
                                  "Otherwise, raise a ValueError."),
    method<add_ceil_procedure>("add_ceil_procedure",
                               "add_ceil_procedure(index: ProcedureIndex, proc: ProcedureIndex)\n--\n\n"
                               "Add a CeilRoundingProcedure to the current program with the given\n`index`."),
    method<add_floor_procedure>("add_floor_procedure",
                                "add_floor_procedure(index: ProcedureIndex, proc: ProcedureIndex)\n--\n\n"
                                "Add a FloorRoundingProcedure to the current program with the given\n`index`."),
    method<add_round_procedure>("add_round_procedure",
                                "add_round_procedure(index: ProcedureIndex, digits: int, method: str, "
                                "proc: ProcedureIndex)\n--\n\n"
                                "Add a RoundProcedure to the current program with the given\n`index`."),
    method<add_setenv_procedure>("add_setenv_procedure",
                                 "add_setenv_procedure(index: ProcedureIndex, environment: Mapping[str, float], "
                                 "proc: ProcedureIndex)\n--\n\n"
                                 "Add a SetEnvProcedure to the current program with the given `index`."),
    method<add_setfallback_procedure>("add_setfallback_procedure",
                                      "add_setfallback_procedure(index: ProcedureIndex, "
                                      "environment: Mapping[str, float], proc: ProcedureIndex)\n--\n\n"
                                      "Add a SetFallbackEnvProcedure to the current program with the given\n`index`."),
    method<add_branching_procedure_with_validity_pred>(
        "add_branching_procedure_with_validity_pred",
        "add_branching_procedure_with_validity_pred" QUORRINDEL_BRANCHING_PARAMETERS(
            "datetime, datetime, ProcedureIndex") "Add a branching procedure with branches using ValidityPredicate."
            QUORRINDEL_BACKTRACK_DOC),
    method<add_branching_procedure_with_execution_pred>(
        "add_branching_procedure_with_execution_pred",
        "add_branching_procedure_with_execution_pred" QUORRINDEL_BRANCHING_PARAMETERS(
            "datetime, datetime, ProcedureIndex") "Add a branching procedure with branches using ExecutionPredicate."
            QUORRINDEL_BACKTRACK_DOC),
    method<add_branching_procedure_with_quantity_pred>(
        "add_branching_procedure_with_quantity_pred",
        "add_branching_procedure_with_quantity_pred" QUORRINDEL_BRANCHING_PARAMETERS(
            "float, float, ProcedureIndex") "Add a branching procedure with branches using QuantityPredicate."
            QUORRINDEL_BACKTRACK_DOC),
    method<add_branching_procedure_with_match_attr_pred>(
        "add_branching_procedure_with_match_attr_pred",
        "add_branching_procedure_with_match_attr_pred" QUORRINDEL_BRANCHING_PARAMETERS(
            "AttrId, CustomValue, ProcedureIndex") "Add a branching procedure with branches using "
                                                   "MatchesAttributePredicate" QUORRINDEL_ATTR_DOC),
    method<add_branching_procedure_with_attr_in_range_pred>(
        "add_branching_procedure_with_attr_in_range_pred",
        "add_branching_procedure_with_attr_in_range_pred" QUORRINDEL_BRANCHING_PARAMETERS(
            "AttrId, CustomValue, CustomValue, ProcedureIndex") "Add a branching procedure with branches using "
                                                                "AttributeInRangePredicate" QUORRINDEL_ATTR_DOC),
    method<add_matrix_procedure>("add_matrix_procedure",
                                 "add_matrix_procedure($self, index, matrix)\n--\n\n"
                                 "Add a matrix procedure to the program."),
    method<program_execute>("execute",
                            "execute($self, demand, undefined)\n--\n\n"
                            "Execute the program on a given unitary demand.\n\n"
                            "The value of `undefined` can be any Python object; it is passed back when\n"
                            "the program returns Undefined."),
    method<program_execute_many>("execute_many", "execute_many($self, demands, undefined)\n--\n\n"),
    {},
};

// Only a getter is given, so procedure_index is read-only from Python and changes only through the
// add_ methods.
PyGetSetDef properties[] = {property<get_procedure_index>("procedure_index"), {}};

}  // namespace

// Binds the class docstring, the __new__ slot and the two tables. Both tables end with an empty
// entry, which marks where each one stops.
ClassSpec PyClass<ProgramRecord>::spec() {
    return {.doc = kClassDoc, .constructor = new_slot<construct>, .methods = methods, .properties = properties};
}

}  // namespace quorrindel::ext
