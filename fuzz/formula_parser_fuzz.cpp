// The formula parser on any bytes. A parse either gives a tree, which is then copied, compared, freed
// and evaluated over a fixed environment and fixed sub-procedures (the interpreter's postfix
// evaluation against a plain recursive one written here), or one of the parse errors that can
// occur, well-formed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/interpreter.hpp"
#include "core/vm.hpp"
#include "core/formulae/ast.hpp"
#include "core/formulae/parser.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quorrindel;
using fuzzing::finding;

// The fixed environment and sub-procedures: $1 and $2 are values, $3 is undefined, $4 and up name
// no sub-procedure.
const std::map<std::string, double, std::less<>> kVariables = {
    {"a", 1.5}, {"b", -2.0}, {"x", 0.0}, {"unit price", 3.0}, {"qty", 4.0}, {"e", 1e300}};
// Mirrors procedures 1 to 3 stored in program_around, so the plain evaluator and the VM see the
// same $1, $2 and $3.
const ProcessResult kSubsteps[] = {ProcessResult::value(2.0), ProcessResult::value(-0.5),
                                   ProcessResult::undefined(std::string("three"))};
constexpr ProcedureIndex kFormula = 100;
constexpr ProcedureIndex kEntry = 101;

// Procedure 101 installs kVariables as the environment and runs the formula at 100, whose $1 to $3
// are procedures 1 to 3. The result is the whole VM evaluation of one parsed formula.
VM program_around(Formula formula) {
    VM vm;
    (void)vm.add_procedure(1, Procedure::ReturnConstant(2.0));
    (void)vm.add_procedure(2, Procedure::ReturnConstant(-0.5));
    (void)vm.add_procedure(3, Procedure::ReturnUndefined(std::string("three")));
    std::vector<std::pair<std::string, double>> env(kVariables.begin(), kVariables.end());
    // Every formula the parser accepts must be storable, so a refusal here is itself a finding.
    if (auto error = vm.add_procedure(kFormula, Procedure::Formula(std::move(formula), {1, 2, 3}))) {
        finding("storing the formula failed: %s", message(*error).c_str());
    }
    if (auto error = vm.add_procedure(kEntry, Procedure::SetEnv(VariableMap(env), kFormula))) {
        finding("storing the environment failed: %s", message(*error).c_str());
    }
    return vm;
}

// The evaluation rules in their plainest, recursive form.
ProcessResult evaluate(const AST& node) {
    return std::visit(
        [](const auto& n) -> ProcessResult {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Variable>) {
                const auto it = kVariables.find(n.name);
                // same_result compares undefined results by message, so this text has to match the
                // interpreter's word for word.
                if (it == kVariables.end()) return ProcessResult::undefined("Varible " + n.name + " is missing");
                return ProcessResult::value(it->second);
            } else if constexpr (std::is_same_v<T, Substep>) {
                // Any index outside 1..3 names no sub-procedure; the parser's pattern allows no
                // $0.
                if (n.index >= 1 && n.index <= std::size(kSubsteps)) return kSubsteps[n.index - 1];
                return ProcessResult::undefined("IndexError " + std::to_string(n.index));
            } else if constexpr (std::is_same_v<T, LiteralNumber>) {
                return ProcessResult::value(n.value);
            } else if constexpr (std::is_same_v<T, BinaryOperation>) {
                // Both sides are evaluated before combining, and an undefined side passes through
                // the ProcessResult operators.
                ProcessResult left = evaluate(*n.left);
                ProcessResult right = evaluate(*n.right);
                switch (n.op) {
                    case BinaryOperator::Add: return left + right;
                    case BinaryOperator::Sub: return left - right;
                    case BinaryOperator::Mult: return left * right;
                    case BinaryOperator::Div: return left / right;
                }
                // finding never returns, so no value is needed after the switch.
                finding("a binary operation with operator %d", static_cast<int>(n.op));
            } else {
                // The only alternative left is Negation.
                return -evaluate(*n.operand);
            }
        },
        node.node);
}

// A tree's depth, without recursing.
std::size_t depth_of(const AST& root) {
    // An explicit stack keeps this from recursing, so it is safe on trees too deep for evaluate.
    // The root has depth 1, so "a + b" has depth 2.
    std::size_t deepest = 0;
    std::vector<std::pair<const AST*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const auto* op = std::get_if<BinaryOperation>(&node->node)) {
            pending.emplace_back(op->left.get(), depth + 1);
            pending.emplace_back(op->right.get(), depth + 1);
        } else if (const auto* neg = std::get_if<Negation>(&node->node)) {
            pending.emplace_back(neg->operand.get(), depth + 1);
        }
    }
    return deepest;
}

// Each list the parser may report as "expected": nothing, a closing parenthesis, an operator, a
// closing parenthesis or an operator, or anything that can start a term. Any other list is a
// finding.
const std::vector<std::vector<std::string>> kExpectedLists = {
    {},
    {"\")\""},
    {"\"*\"", "\"+\"", "\"-\"", "\"/\""},
    {"\")\"", "\"*\"", "\"+\"", "\"-\"", "\"/\""},
    {"\"(\"", "\"-\"", R"("[^"]+")", "#[1-9][0-9]*", "'[^']+'", "[A-Za-z][0-9A-Z_a-z]*", R"(\$[1-9][0-9]*)",
     R"(\d+(\.\d+)?([eE][\-\+]?\d+)?)"},
};

void check_expected(const std::vector<std::string>& expected) {
    for (const auto& list : kExpectedLists) {
        if (expected == list) return;
    }
    finding("an expected list of %zu entries that never occurs", expected.size());
}

void check_error(const ParseError& error, std::string_view text) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ParseError::InvalidToken>) {
                // An invalid token must begin inside the text, while end of input may be reported
                // at the very end, which is why the bound there is >.
                if (e.location >= text.size()) finding("InvalidToken at %zu of %zu bytes", e.location, text.size());
            } else if constexpr (std::is_same_v<T, ParseError::UnrecognizedEof>) {
                if (e.location > text.size()) finding("UnrecognizedEof at %zu of %zu bytes", e.location, text.size());
                check_expected(e.expected);
            } else if constexpr (std::is_same_v<T, ParseError::UnrecognizedToken>) {
                const auto& t = e.token;
                // A refused token must be a non-empty span within the text, use a pattern number
                // no higher than 11, and carry exactly the bytes of that span.
                if (t.start >= t.end || t.end > text.size() || t.pattern > 11 ||
                    t.text != text.substr(t.start, t.end - t.start)) {
                    finding("a refused token (%zu, %u, %zu) that is not in the text", t.start, t.pattern, t.end);
                }
                check_expected(e.expected);
            } else if constexpr (std::is_same_v<T, ParseError::User>) {
                // Only a completed literal beyond the language's limits: a non-ASCII digit or a
                // sub-step number too large.
                if (e.error.find("has a digit other than 0-9") == std::string::npos &&
                    e.error.find("exceeds 18446744073709551615") == std::string::npos) {
                    finding("a User error of another kind: %s", e.error.c_str());
                }
            } else {
                // The remaining kind, ExtraToken, is never expected from this grammar.
                finding("an ExtraToken error");
            }
        },
        error.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Both entry points parse the same text. from_code must give an equal tree, or else the
    // parser's debug text as its message.
    std::variant<AST, ParseError> parsed = FormulaParser().parse(text);
    std::variant<Formula, std::string> formula = Formula::from_code(text);

    if (const auto* error = std::get_if<ParseError>(&parsed)) {
        check_error(*error, text);
        const auto* message = std::get_if<std::string>(&formula);
        if (message == nullptr || *message != error->debug_text()) finding("from_code disagrees with the parser");
        return 0;
    }
    const AST& tree = std::get<AST>(parsed);
    auto* built = std::get_if<Formula>(&formula);
    if (built == nullptr || built->code != text || !(built->ast == tree)) {
        finding("from_code disagrees with the parser");
    }

    // Copies are deep and equal; the moved-from and the original free on their own.
    Formula copy = *built;
    const std::uint64_t max_substep = tree.max_substep_index();
    {
        Formula moved = std::move(*built);
        if (!(moved == copy) || moved.max_substep_index() != max_substep) finding("a copy differs");
    }
    // A default-constructed tree that is then copy-assigned, which tests assignment as well as
    // copy construction.
    AST reassigned;
    reassigned = copy.ast;
    if (!(reassigned == tree)) finding("an assigned copy differs");

    const VM vm = program_around(std::move(copy));
    // The formula reads only variables and sub-steps, so an empty demand is enough.
    const ProcessResult got = vm.execute(UnitaryDemand(), kEntry);
    // The plain evaluator recurses once per level; deep trees are left to the interpreter alone.
    if (depth_of(tree) <= 2000) {
        const ProcessResult expected = evaluate(tree);
        // NaN results match any NaN, since their payload follows the hardware.
        if (!fuzzing::same_result(got, expected)) finding("the interpreter and the plain evaluation differ");
    }
    return 0;
}
