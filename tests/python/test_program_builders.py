"""Program: construction, the entry index, copies, the procedure builders and their order of checks."""

import collections
import os
import subprocess
import sys
import types
import weakref

import pytest

from quorrindel._lowlevel import Program

U64_MAX = 2**64 - 1


class Index:
    def __init__(self, value, hook=None):
        self.value = value
        self.hook = hook

    def __index__(self):
        if self.hook is not None:
            self.hook()
        return self.value


class FloatLike:
    def __float__(self):
        return 4.5


def program_with(*indexes):
    program = Program()
    for index in indexes:
        program.add_constant_procedure(index, float(index))
    return program


# ---- construction and the entry index ------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: Program(), lambda: Program(None), lambda: Program(0), lambda: Program(capacity=5),
    lambda: Program(True), lambda: Program(Index(3)),
])
def test_new_programs_are_empty_with_entry_zero(make):
    program = make()
    assert program.procedure_index == 0
    # Empty: procedure 0 is free and nothing can be named as a sub-procedure yet.
    with pytest.raises(ValueError, match="^Missing procedure index 0$"):
        program.add_identity_procedure(1, 0)
    program.add_constant_procedure(0, 1.0)


def test_capacity_is_only_a_hint():
    program = Program(1)
    for index in range(100):
        program.add_constant_procedure(index, 1.0)
    assert program.procedure_index == 99


@pytest.mark.parametrize("capacity, error, message", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
    (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("3", TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_capacity_conversion_errors_name_the_parameter(capacity, error, message):
    with pytest.raises(error) as info:
        Program(capacity)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'capacity'"]


def _own_memory_group():
    """This process's memory control group directory and its limit file's name, or None."""
    for line in open("/proc/self/cgroup").read().splitlines():
        hierarchy, controllers, path = line.split(":", 2)
        if "memory" in controllers.split(","):
            return f"/sys/fs/cgroup/memory{path}", "memory.limit_in_bytes"
        if hierarchy == "0" and not controllers and os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
            return f"/sys/fs/cgroup{path}", "memory.max"
    return None


@pytest.fixture
def memory_limited_group():
    """The cgroup.procs file of a new control group limited to 256 MiB (skips where none can be made)."""
    own = _own_memory_group()
    if own is None:
        pytest.skip("no memory control group")
    group = os.path.join(own[0], f"quorrindel-test-{os.getpid()}")
    try:
        os.mkdir(group)
    except OSError:
        pytest.skip("cannot create a control group here")
    try:
        try:
            with open(os.path.join(group, own[1]), "w") as limit:
                limit.write(str(256 << 20))
        except OSError:
            pytest.skip("cannot limit a control group's memory here")
        yield os.path.join(group, "cgroup.procs")
    finally:
        os.rmdir(group)


RESERVES_IN = """
import os, resource, sys
{enter}
from quorrindel._lowlevel import Program
try:
    Program(capacity=(512 << 20) // 8)  # 512 MiB of buckets: fits physical memory, not the limit
    print("reserved")
except MemoryError:
    print("MemoryError")
print(Program(capacity=1000).procedure_index)
"""


def _reserve_in(enter):
    # In a child process: beyond a control group's limit the process would be killed.
    return subprocess.run([sys.executable, "-c", RESERVES_IN.format(enter=enter)], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=120)


def test_capacity_beyond_the_control_groups_memory_limit_is_a_memory_error(memory_limited_group):
    result = _reserve_in(f"open({memory_limited_group!r}, 'w').write(str(os.getpid()))")
    assert (result.returncode, result.stdout, result.stderr) == (0, "MemoryError\n0\n", "")


@pytest.mark.skipif(os.environ.get("QUORRINDEL_SANITIZED") == "1",
                    reason="the address sanitizer cannot work under an address-space limit")
def test_capacity_beyond_the_address_space_limit_is_a_memory_error():
    result = _reserve_in("""
size = int(next(line for line in open("/proc/self/status") if line.startswith("VmSize:")).split()[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
""")
    assert (result.returncode, result.stdout, result.stderr) == (0, "MemoryError\n0\n", "")


@pytest.mark.parametrize("capacity", [U64_MAX, 2**62, 2**48])
def test_capacity_that_cannot_be_reserved_is_a_memory_error(capacity):
    with pytest.raises(MemoryError):
        Program(capacity)
    assert Program(16).procedure_index == 0


@pytest.mark.parametrize("call, message", [
    (lambda: Program(1, 2), "Program.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: Program(size=1), "Program.__new__() got an unexpected keyword argument 'size'"),
    (lambda: Program(1, capacity=1), "Program.__new__() got multiple values for argument 'capacity'"),
    (lambda: Program().add_identity_procedure(1), "Program.add_identity_procedure() missing 1 required "
                                                  "positional argument: 'proc'"),
    (lambda: Program().add_undefined_procedure(0), "Program.add_undefined_procedure() missing 1 required "
                                                   "positional argument: 'title'"),
    (lambda: Program().add_round_procedure(), "Program.add_round_procedure() missing 4 required positional "
                                              "arguments: 'index', 'digits', 'method', and 'proc'"),
    (lambda: Program().add_constant_procedure(1, 2, 3), "Program.add_constant_procedure() takes 2 positional "
                                                        "arguments but 3 were given"),
    (lambda: Program().add_setenv_procedure(2, {}, 1, 0), "Program.add_setenv_procedure() takes 3 "
                                                               "positional arguments but 4 were given"),
    (lambda: Program().add_setenv_procedure(index=2, env={}, proc=1), "Program.add_setenv_procedure() got an "
                                                                      "unexpected keyword argument 'env'"),
    (lambda: Program().add_getattr_procedure(0, "a", index=0), "Program.add_getattr_procedure() got multiple "
                                                               "values for argument 'index'"),
])
def test_argument_list_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_the_entry_is_the_last_procedure_added_not_the_largest():
    program = Program()
    program.add_constant_procedure(7, 1.0)
    program.add_undefined_procedure(3, None)
    assert program.procedure_index == 3
    program.add_identity_procedure(5, 7)
    assert program.procedure_index == 5


def test_procedure_index_is_a_read_only_int_without_docstring():
    program = program_with(2**64 - 1)
    assert program.procedure_index == U64_MAX
    assert type(program.procedure_index) is int
    with pytest.raises(AttributeError):
        program.procedure_index = 1
    assert Program.procedure_index.__doc__ is None


def test_bool_counts_as_an_index():
    program = Program()
    program.add_constant_procedure(True, 1.0)
    assert program.procedure_index == 1 and type(program.procedure_index) is int
    program.add_identity_procedure(False, True)
    assert program.procedure_index == 0


# ---- registry errors and the order of checks -----------------------------------------------------

def test_duplicate_index_leaves_the_program_unchanged():
    program = program_with(1, 2)
    with pytest.raises(ValueError) as info:
        program.add_constant_procedure(1, 2.5)
    assert str(info.value) == "Duplicated procedure index: 1"
    assert not hasattr(info.value, "__notes__")
    assert program.procedure_index == 2


@pytest.mark.parametrize("held, call, message", [
    ((), lambda p: p.add_identity_procedure(5, 5), "Missing procedure index 5"),
    ((5,), lambda p: p.add_identity_procedure(5, 5), "Duplicated procedure index: 5"),
    ((1,), lambda p: p.add_ceil_procedure(1, 7), "Missing procedure index 7"),
    ((1,), lambda p: p.add_floor_procedure(1, 7), "Missing procedure index 7"),
    ((1,), lambda p: p.add_round_procedure(1, 2, "UP", 7), "Missing procedure index 7"),
    ((1,), lambda p: p.add_setenv_procedure(1, {}, 7), "Missing procedure index 7"),
    ((1,), lambda p: p.add_setfallback_procedure(1, {}, 7), "Missing procedure index 7"),
    ((1, 2), lambda p: p.add_formula_procedure(1, "$1 + $2", [2, 8, 9]), "Missing procedure index 8"),
    ((1, 2), lambda p: p.add_formula_procedure(1, "$1 + $2", [2, 2]), "Duplicated procedure index: 1"),
    ((1,), lambda p: p.add_constant_procedure(1, 0.0), "Duplicated procedure index: 1"),
    ((U64_MAX,), lambda p: p.add_getattr_procedure(U64_MAX, "a"), f"Duplicated procedure index: {U64_MAX}"),
    ((), lambda p: p.add_identity_procedure(0, U64_MAX), f"Missing procedure index {U64_MAX}"),
])
def test_registry_errors(held, call, message):
    program = program_with(*held)
    before = program.procedure_index
    with pytest.raises(ValueError) as info:
        call(program)
    assert str(info.value) == message
    assert program.procedure_index == before


def test_failed_add_stores_nothing():
    program = program_with(1)
    with pytest.raises(ValueError):
        program.add_identity_procedure(4, 9)
    program.add_constant_procedure(4, 1.0)  # 4 is still free
    assert program.procedure_index == 4


def _parse_error(code):
    with pytest.raises(ValueError) as info:
        Program().add_formula_procedure(0, code, [])
    return str(info.value)


def test_parse_error_comes_before_registry_checks():
    message = _parse_error("1 +")
    assert message.startswith("UnrecognizedEof { location: 3, expected: [")
    program = program_with(0)
    with pytest.raises(ValueError) as info:
        program.add_formula_procedure(0, "1 +", [5, 6])
    assert str(info.value) == message
    assert program.procedure_index == 0


def test_rounding_method_is_checked_before_the_registry():
    program = program_with(0)
    with pytest.raises(ValueError) as info:
        program.add_round_procedure(0, 2, "half-up", 9)
    assert str(info.value) == "Invalid rounding method half-up"
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize("call, error, message, parameter", [
    # Every argument is converted before the method name or the formula is looked at.
    (lambda p: p.add_round_procedure(0, 2, "bad", "x"), TypeError,
     "'str' object cannot be interpreted as an integer", "proc"),
    (lambda p: p.add_formula_procedure(0, "1 +", "12"), TypeError,
     "a 'str' object cannot be taken as a sequence of items", "procedures"),
    (lambda p: p.add_identity_procedure(-1, 0), OverflowError, "can't convert negative int to unsigned", "index"),
    (lambda p: p.add_identity_procedure(2**64, 0), OverflowError, "int too big to convert", "index"),
    (lambda p: p.add_identity_procedure(0, 1.0), TypeError, "'float' object cannot be interpreted as an integer",
     "proc"),
    (lambda p: p.add_constant_procedure(0, "x"), TypeError, "must be real number, not str", "value"),
    (lambda p: p.add_constant_procedure(0, 10**400), OverflowError, "int too large to convert to float", "value"),
    (lambda p: p.add_undefined_procedure(0, 3), TypeError, "'int' object is not an instance of 'str'", "title"),
    (lambda p: p.add_getattr_procedure(0, None), TypeError, "'None' is not an instance of 'str'", "attr"),
    (lambda p: p.add_getattr_procedure(0, "\udc80"), UnicodeEncodeError, None, "attr"),
    (lambda p: p.add_varname_procedure(0, b"v", 1.0), TypeError, "'bytes' object is not an instance of 'str'",
     "varname"),
    (lambda p: p.add_varname_procedure(0, "v", None), TypeError, "must be real number, not NoneType", "default"),
    (lambda p: p.add_formula_procedure(0, 1, []), TypeError, "'int' object is not an instance of 'str'", "code"),
    (lambda p: p.add_formula_procedure(0, "1", (i for i in [])), TypeError,
     "'generator' object is not an instance of 'Sequence'", "procedures"),
    (lambda p: p.add_formula_procedure(0, "1", {1}), TypeError, "'set' object is not an instance of 'Sequence'",
     "procedures"),
    (lambda p: p.add_formula_procedure(0, "1", [0, -1]), OverflowError, "can't convert negative int to unsigned",
     "procedures"),
    (lambda p: p.add_round_procedure(0, 256, "UP", 0), OverflowError,
     "out of range integral type conversion attempted", "digits"),
    (lambda p: p.add_round_procedure(0, -1, "UP", 0), OverflowError,
     "out of range integral type conversion attempted", "digits"),
    (lambda p: p.add_round_procedure(0, 2.0, "UP", 0), TypeError,
     "'float' object cannot be interpreted as an integer", "digits"),
    (lambda p: p.add_round_procedure(0, 2, None, 0), TypeError, "'None' is not an instance of 'str'", "method"),
    (lambda p: p.add_setenv_procedure(0, [("a", 1.0)], 0), TypeError,
     "'list' object is not an instance of 'dict'", "environment"),
    (lambda p: p.add_setenv_procedure(0, types.MappingProxyType({}), 0), TypeError,
     "'mappingproxy' object is not an instance of 'dict'", "environment"),
    (lambda p: p.add_setenv_procedure(0, {1: 1.0}, 0), TypeError, "'int' object is not an instance of 'str'",
     "environment"),
    (lambda p: p.add_setfallback_procedure(0, {"a": "1"}, 0), TypeError, "must be real number, not str",
     "environment"),
])
def test_conversion_errors(call, error, message, parameter):
    program = Program()
    with pytest.raises(error) as info:
        call(program)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert program.procedure_index == 0


# ---- accepted forms ------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda p: p.add_identity_procedure(index=9, proc=1),
    lambda p: p.add_undefined_procedure(index=9, title=None),
    lambda p: p.add_undefined_procedure(9, "no price"),
    lambda p: p.add_constant_procedure(index=9, value=1),
    lambda p: p.add_constant_procedure(9, FloatLike()),
    lambda p: p.add_constant_procedure(9, Index(3)),
    lambda p: p.add_getattr_procedure(index=9, attr="color"),
    lambda p: p.add_varname_procedure(index=9, varname="rate", default=0),
    lambda p: p.add_formula_procedure(index=9, code="$1 * 2", procedures=[1]),
    lambda p: p.add_formula_procedure(9, "$1 + $2", [1]),  # a reference beyond the list is not checked here
    lambda p: p.add_formula_procedure(9, "$1 + $2", []),
    lambda p: p.add_formula_procedure(9, "$1 + $1", [1, 1, 2]),
    lambda p: p.add_formula_procedure(9, "$1", (2,)),
    lambda p: p.add_formula_procedure(9, "$1", range(1, 3)),
    lambda p: p.add_ceil_procedure(index=9, proc=1),
    lambda p: p.add_floor_procedure(index=9, proc=1),
    lambda p: p.add_round_procedure(index=9, digits=2, method="HALF-UP", proc=1),
    lambda p: p.add_round_procedure(9, 255, "UP", 1),
    lambda p: p.add_round_procedure(9, True, "DOWN", 1),
    lambda p: p.add_setenv_procedure(index=9, environment={}, proc=1),
    lambda p: p.add_setenv_procedure(9, collections.OrderedDict(a=1), 1),
    lambda p: p.add_setfallback_procedure(index=9, environment={"a": 1.5, "b": True}, proc=2),
])
def test_builders_accept_keywords_and_return_none(call):
    program = program_with(1, 2)
    assert call(program) is None
    assert program.procedure_index == 9


def test_failed_calls_release_the_exclusive_borrow():
    program = program_with(1)
    for bad in (lambda: program.add_identity_procedure(2, 5), lambda: program.add_constant_procedure(2, "x"),
                lambda: program.add_round_procedure(2, 1, "x", 1)):
        with pytest.raises((ValueError, TypeError)):
            bad()
    assert program.copy().procedure_index == 1
    program.add_identity_procedure(2, 1)


# ---- borrows during conversion -------------------------------------------------------------------

@pytest.mark.parametrize("reenter, error, message", [
    (lambda p: p.add_constant_procedure(50, 1.0), RuntimeError, "Already borrowed"),
    (lambda p: p.copy(), RuntimeError, "Already mutably borrowed"),
    (lambda p: p.procedure_index, RuntimeError, "Already mutably borrowed"),
    # Argument matching still comes first, even while the program is in use.
    (lambda p: p.add_constant_procedure(50), TypeError,
     "Program.add_constant_procedure() missing 1 required positional argument: 'value'"),
])
def test_reentering_the_program_while_a_builder_converts(reenter, error, message):
    program = program_with(1)
    seen = []

    def hook():
        with pytest.raises(error) as info:
            reenter(program)
        seen.append(str(info.value))

    program.add_identity_procedure(Index(2, hook), 1)
    assert seen == [message]
    assert program.procedure_index == 2


def test_a_builder_during_copy_conversion_is_impossible_but_copy_is_shared():
    # copy takes no arguments: the interpreter refuses them itself.
    with pytest.raises(TypeError):
        Program().copy(1)


# ---- copy ----------------------------------------------------------------------------------------

def test_copies_are_independent():
    source = program_with(1, 2)
    source.add_identity_procedure(3, 1)
    clone = source.copy()
    assert type(clone) is Program and clone is not source
    assert clone.procedure_index == 3
    clone.add_identity_procedure(4, 3)
    assert (source.procedure_index, clone.procedure_index) == (3, 4)
    source.add_constant_procedure(4, 9.0)  # free in the source
    source.add_constant_procedure(5, 9.0)
    clone.add_identity_procedure(5, 2)  # and free in the copy
    with pytest.raises(ValueError, match="^Duplicated procedure index: 1$"):
        clone.add_constant_procedure(1, 0.0)


def test_copy_of_an_empty_program():
    clone = Program(100).copy()
    assert clone.procedure_index == 0
    clone.add_constant_procedure(0, 1.0)


# ---- class shape, method order, docstrings --------------------------------------------------------

BUILDER_DOCS = {
    "add_identity_procedure": (
        "(index: ProcedureIndex, proc: ProcedureIndex)",
        "Add an IdentityProcedure to the current program with the given `index`"),
    "add_undefined_procedure": (
        "(index: int, title: Optional[str])",
        "Add an UndefinedProcedure to the current program with the given `index`."),
    "add_constant_procedure": (
        "(index: int, value: float)",
        "Add a ConstantProcedure to the current program with the given `index`."),
    "add_getattr_procedure": (
        "(index: int, attr: str)",
        "Add a GetAttributeProcedure to the current program with the given\n`index`."),
    "add_varname_procedure": ("(index: ProcedureIndex, varname: str, default: float)", None),
    "add_formula_procedure": (
        "(index: ProcedureIndex, code: str, procedures: List[ProcedureIndex])",
        "Add a FormulaProcedure to the current program with the given `index`.\n\n"
        "All sub-procedures must have been already added to the program.\nOtherwise, raise a ValueError."),
    "add_ceil_procedure": (
        "(index: ProcedureIndex, proc: ProcedureIndex)",
        "Add a CeilRoundingProcedure to the current program with the given\n`index`."),
    "add_floor_procedure": (
        "(index: ProcedureIndex, proc: ProcedureIndex)",
        "Add a FloorRoundingProcedure to the current program with the given\n`index`."),
    "add_round_procedure": (
        "(index: ProcedureIndex, digits: int, method: str, proc: ProcedureIndex)",
        "Add a RoundProcedure to the current program with the given\n`index`."),
    "add_setenv_procedure": (
        "(index: ProcedureIndex, environment: Mapping[str, float], proc: ProcedureIndex)",
        "Add a SetEnvProcedure to the current program with the given `index`."),
    "add_setfallback_procedure": (
        "(index: ProcedureIndex, environment: Mapping[str, float], proc: ProcedureIndex)",
        "Add a SetFallbackEnvProcedure to the current program with the given\n`index`."),
}


@pytest.mark.parametrize("name", BUILDER_DOCS)
def test_builder_docstrings(name):
    signature, doc = BUILDER_DOCS[name]
    builder = getattr(Program, name)
    assert builder.__text_signature__ == signature
    if doc is not None:
        assert builder.__doc__ == doc
    else:
        assert builder.__doc__.startswith("Add a")


def test_copy_docstring():
    assert Program.copy.__text_signature__ == "($self)"
    assert Program.copy.__doc__ == (
        "Make a deep copy of the program.\n\nYou can use this to cache programs that need further procedures.\n"
        "After you created a program, you may want enclose its top procedure\n"
        "as the sup-procedure, but keep the original program unaffected.\n")


def test_class_docstring():
    assert Program.__text_signature__ == "(capacity=None)"
    doc = Program.__doc__
    assert doc.startswith("A representation of a pricing program.")
    assert "create_program" in doc and "ValueError" in doc and "entry point" in doc


def test_method_order():
    own = [name for name in vars(Program) if not name.startswith("__")]
    builders = list(BUILDER_DOCS)
    expected = ["copy", *builders]
    present = [name for name in own if name in expected]
    assert present == expected
    # Later groups keep their places: branching, matrix, then execution.
    later = ["add_branching_procedure_with_validity_pred", "add_branching_procedure_with_execution_pred",
             "add_branching_procedure_with_quantity_pred", "add_branching_procedure_with_match_attr_pred",
             "add_branching_procedure_with_attr_in_range_pred", "add_matrix_procedure", "execute", "execute_many"]
    methods = [name for name in own if name != "procedure_index"]
    assert methods == expected + [name for name in later if name in methods]


def test_class_shape():
    program = Program()
    assert Program.__module__ == "quorrindel" and Program.__qualname__ == "Program"
    with pytest.raises(AttributeError):
        program.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(program)
    with pytest.raises(TypeError):
        type("Sub", (Program,), {})
