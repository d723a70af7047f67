#include "ext/program.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/formulae/ast.hpp"
#include "core/procedures.hpp"
#include "ext/floats.hpp"
#include "ext/program_execution.hpp"

namespace quorrindel::ext {

ProgramRecord ProgramRecord::new_(std::optional<std::size_t> capacity) {
    if (!capacity) return ProgramRecord{};
    try {
        return ProgramRecord{VM::with_capacity(*capacity), 0};
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

void ProgramRecord::add(ProcedureIndex index, Procedure proc) {
    if (auto error = vm.add_procedure(index, std::move(proc))) vmerror_to_pyerr(*error);
    procedure_index = index;
}

void vmerror_to_pyerr(const VMError& error) { raise(PyExc_ValueError, message(error)); }

namespace {

using Self = Instance<ProgramRecord>;

Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "__new__", {"capacity"}, 0, 0);
    Arguments args(sig, call);
    return new_instance(type, ProgramRecord::new_(args.get<std::optional<std::size_t>>(0)));
}

Ref get_procedure_index(Self& self) {
    auto program = self.borrow();
    return check(PyLong_FromSize_t(program->procedure_index));
}

Ref copy(Self& self) {
    auto program = self.borrow();
    return into_pyobject(program->copy());
}

// Builders: match, borrow exclusively, convert in parameter order, build, store.

Ref add_identity_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_identity_procedure", {"index", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto proc = args.get<ProcedureIndex>(1);
    program->add(index, Procedure::Identity(proc));
    return none();
}

Ref add_undefined_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_undefined_procedure", {"index", "title"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto title = args.get<std::optional<std::string>>(1);
    program->add(index, Procedure::ReturnUndefined(std::move(title)));
    return none();
}

Ref add_constant_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_constant_procedure", {"index", "value"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto value = args.get<double>(1);
    program->add(index, Procedure::ReturnConstant(value));
    return none();
}

Ref add_getattr_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_getattr_procedure", {"index", "attr"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    auto attr = args.get<std::string>(1);
    program->add(index, Procedure::GetAttribute(std::move(attr)));
    return none();
}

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
    auto parsed = Formula::from_code(code);
    if (auto* error = std::get_if<std::string>(&parsed)) raise(PyExc_ValueError, *error);
    program->add(index, Procedure::Formula(std::get<Formula>(std::move(parsed)), procedures));
    return none();
}

Ref add_ceil_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_ceil_procedure", {"index", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto proc = args.get<ProcedureIndex>(1);
    program->add(index, Procedure::Ceil(proc));
    return none();
}

Ref add_floor_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_floor_procedure", {"index", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto proc = args.get<ProcedureIndex>(1);
    program->add(index, Procedure::Floor(proc));
    return none();
}

Ref add_round_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_round_procedure", {"index", "digits", "method", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto digits = args.get<std::uint8_t>(1);
    const auto method_name = args.get<std::string>(2);
    const auto proc = args.get<ProcedureIndex>(3);
    const RoundingMethod method = parse_method(method_name);
    program->add(index, Procedure::Round(digits, method, proc));
    return none();
}

VariableMap variable_map(const DictItems<std::string, double>& environment) { return VariableMap(environment.items); }

Ref add_setenv_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_setenv_procedure", {"index", "environment", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto environment = args.get<DictItems<std::string, double>>(1);
    const auto proc = args.get<ProcedureIndex>(2);
    program->add(index, Procedure::SetEnv(variable_map(environment), proc));
    return none();
}

Ref add_setfallback_procedure(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "add_setfallback_procedure", {"index", "environment", "proc"});
    Arguments args(sig, call);
    auto program = self.borrow_mut();
    const auto index = args.get<ProcedureIndex>(0);
    const auto environment = args.get<DictItems<std::string, double>>(1);
    const auto proc = args.get<ProcedureIndex>(2);
    program->add(index, Procedure::SetFallback(variable_map(environment), proc));
    return none();
}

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
    // add_branching_procedure_with_validity_pred ... add_branching_procedure_with_attr_in_range_pred
    // add_matrix_procedure
    method<program_execute>("execute",
                            "execute($self, demand, undefined)\n--\n\n"
                            "Execute the program on a given unitary demand.\n\n"
                            "The value of `undefined` can be any Python object; it is passed back when\n"
                            "the program returns Undefined."),
    method<program_execute_many>("execute_many", "execute_many($self, demands, undefined)\n--\n\n"),
    {},
};

PyGetSetDef properties[] = {property<get_procedure_index>("procedure_index"), {}};

}  // namespace

ClassSpec PyClass<ProgramRecord>::spec() {
    return {.doc = kClassDoc, .constructor = new_slot<construct>, .methods = methods, .properties = properties};
}

}  // namespace quorrindel::ext
