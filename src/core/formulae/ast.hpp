#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quorrindel {

enum class BinaryOperator : std::uint8_t { Add = 0, Sub = 1, Mult = 2, Div = 3 };

class AST;

struct Variable {
    std::string name;  // a quoted name is stored without its quotes
};

struct Substep {
    std::uint64_t index;  // 1-based position of a "$N" or "#N" reference
};

struct LiteralNumber {
    double value;
};

struct BinaryOperation {
    BinaryOperator op;
    std::unique_ptr<AST> left;
    std::unique_ptr<AST> right;
};

struct Negation {
    std::unique_ptr<AST> operand;
};

// A formula syntax tree. Each node owns its children exclusively. Trees can be
// as deep as memory allows (a sum of n terms is n - 1 levels deep), so copying,
// comparing, freeing and inspecting never recurse; a moved-from tree is the
// literal 0.0.
class AST {
public:
    using Node = std::variant<Variable, Substep, LiteralNumber, BinaryOperation, Negation>;

    Node node;

    AST() noexcept : node(LiteralNumber{0.0}) {}
    explicit AST(Node n) noexcept : node(std::move(n)) {}
    explicit AST(Variable v) noexcept : node(std::in_place_type<Variable>, std::move(v)) {}
    explicit AST(Substep s) noexcept : node(std::in_place_type<Substep>, s) {}
    explicit AST(LiteralNumber l) noexcept : node(std::in_place_type<LiteralNumber>, l) {}
    AST(const AST& other);
    AST(AST&& other) noexcept;
    AST& operator=(const AST& other);
    AST& operator=(AST&& other) noexcept;
    ~AST();

    static AST new_var(std::string_view name) { return AST(Variable{std::string(name)}); }
    static AST new_literal(double num) noexcept { return AST(LiteralNumber{num}); }
    static AST new_substep(std::uint64_t id) noexcept { return AST(Substep{id}); }
    static AST new_binary(BinaryOperator op, AST left, AST right);
    // Negation that folds: a literal flips its sign (0.0 becomes -0.0) and a
    // double negation cancels; anything else is wrapped in a Negation node.
    static AST negate(AST expr);

    // Largest sub-step number referenced in the tree, 0 when there is none.
    std::uint64_t max_substep_index() const;

    // Structural equality; literals compare by bits, so -0.0 differs from 0.0
    // and a NaN literal equals itself.
    friend bool operator==(const AST& a, const AST& b);

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(node); }
    template <class T>
    const T& as() const { return std::get<T>(node); }
};

// A parsed formula: its source text, kept exactly as given, and its tree.
// Immutable once built; any number of threads may read it at once.
struct Formula {
    std::string code;
    AST ast;

    std::uint64_t max_substep_index() const { return ast.max_substep_index(); }

    // Parses `code`. On failure the alternative holds the parse error's text,
    // which callers raise unchanged as the message of a ValueError.
    static std::variant<Formula, std::string> from_code(std::string_view code);

    friend bool operator==(const Formula&, const Formula&) = default;
};

}  // namespace quorrindel
