// Formula grammar. The parser below is a shift-reduce parser with explicit
// stacks; it accepts exactly this grammar, builds the trees given on the right,
// and reports errors as an LR(1) parser of it does.
//
//   Formula     := Expression
//   Expression  := Sum
//   Sum         := Sum AddOp Term          BinaryOperation(op, Sum, Term)
//                | Term
//   Term        := Product
//   Product     := Product MulOp Factor    BinaryOperation(op, Product, Factor)
//                | Factor
//   Factor      := VariableRef | NumberLiteral | SubstepRef | Negated
//                | "(" Expression ")"      the expression; no node of its own
//   Negated     := "-" Factor              AST::negate(Factor)
//   NumberLiteral := number                AST::new_literal(value)
//   SubstepRef  := SubstepIndex            AST::new_substep(index)
//   SubstepIndex  := "#" or "$" reference  the digits after the sign, 1 to 2^64-1
//   VariableRef := identifier              AST::new_var(text)
//                | quoted name             AST::new_var(text without the quotes)
//   AddOp       := "+" | "-"
//   MulOp       := "*" | "/"
//
// Two parser states stand for the LR automaton: "operand required" (at the
// start, after "(", after any operator) and "operand read". The only terminals
// after which reductions happen are the operators, ")" and the end of the
// text; only then is a pending literal given its value (and may be refused).

#include "core/formulae/parser.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/formulae/lexer.hpp"

namespace quorrindel {

namespace {

// How a terminal reads in an expected list: operators quoted, name and number patterns as they are.
const char* terminal_display(TokenKind kind) {
    switch (kind) {
        case TokenKind::LParen: return "\"(\"";
        case TokenKind::RParen: return "\")\"";
        case TokenKind::Star: return "\"*\"";
        case TokenKind::Plus: return "\"+\"";
        case TokenKind::Minus: return "\"-\"";
        case TokenKind::Slash: return "\"/\"";
        case TokenKind::DoubleQuotedName: return R"("[^"]+")";
        case TokenKind::HashSubstep: return R"(#[1-9][0-9]*)";
        case TokenKind::SingleQuotedName: return R"('[^']+')";
        case TokenKind::Identifier: return R"([A-Za-z][0-9A-Z_a-z]*)";
        case TokenKind::DollarSubstep: return R"(\$[1-9][0-9]*)";
        case TokenKind::Number: return R"(\d+(\.\d+)?([eE][\-\+]?\d+)?)";
    }
    return "";
}

// Expected lists name the terminals in the grammar's order: the operators, then the patterns.
std::vector<std::string> expected(std::initializer_list<TokenKind> kinds) {
    std::vector<std::string> out;
    for (TokenKind kind : kinds) out.emplace_back(terminal_display(kind));
    return out;
}

std::vector<std::string> operand_expected() {
    using enum TokenKind;
    return expected({LParen, Minus, DoubleQuotedName, HashSubstep, SingleQuotedName, Identifier, DollarSubstep, Number});
}

std::vector<std::string> operator_expected(bool inside_parentheses) {
    using enum TokenKind;
    return inside_parentheses ? expected({RParen, Star, Plus, Minus, Slash}) : expected({Star, Plus, Minus, Slash});
}

ParseError unrecognized(const Token& t, std::vector<std::string> expected) {
    return ParseError{ParseError::UnrecognizedToken{
        {t.start, static_cast<unsigned>(t.kind), std::string(t.text), t.end}, std::move(expected)}};
}

ParseError user_error(const Token& t, const std::string& why) {
    return ParseError{ParseError::User{"the " + std::string(t.kind == TokenKind::Number ? "number" : "sub-step reference") +
                                       " \"" + std::string(t.text) + "\" at bytes " + std::to_string(t.start) + ".." +
                                       std::to_string(t.end) + " " + why}};
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Gives a completed operand token its value, pushed onto `values`, or returns
// the reason it has none.
std::optional<ParseError> complete(const Token& t, std::vector<AST>& values) {
    switch (t.kind) {
        case TokenKind::Identifier:
            values.emplace_back(Variable{std::string(t.text)});
            return std::nullopt;
        case TokenKind::SingleQuotedName:
        case TokenKind::DoubleQuotedName:
            values.emplace_back(Variable{std::string(t.text.substr(1, t.text.size() - 2))});
            return std::nullopt;
        case TokenKind::HashSubstep:
        case TokenKind::DollarSubstep: {
            std::uint64_t index = 0;
            const auto digits = t.text.substr(1);
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec != std::errc() || ptr != digits.data() + digits.size())
                return user_error(t, "exceeds 18446744073709551615");
            values.emplace_back(Substep{index});
            return std::nullopt;
        }
        default:  // TokenKind::Number
            if (!is_ascii(t.text)) return user_error(t, "has a digit other than 0-9");
            values.emplace_back(LiteralNumber{decimal_literal_value(t.text)});
            return std::nullopt;
    }
}

enum class Op : std::uint8_t { LParen, Negate, Add, Sub, Mult, Div };

int precedence(Op op) { return op == Op::Mult || op == Op::Div ? 2 : 1; }

BinaryOperator binary(Op op) {
    switch (op) {
        case Op::Add: return BinaryOperator::Add;
        case Op::Sub: return BinaryOperator::Sub;
        case Op::Mult: return BinaryOperator::Mult;
        default: return BinaryOperator::Div;
    }
}

// Applies pending unary minuses and binary operators of at least
// `min_precedence` (0: all of them), stopping at an open parenthesis.
void reduce(std::vector<Op>& ops, std::vector<AST>& values, int min_precedence) {
    while (!ops.empty() && ops.back() != Op::LParen) {
        const Op op = ops.back();
        if (op == Op::Negate) {
            values.back() = AST::negate(std::move(values.back()));
        } else if (precedence(op) >= min_precedence) {
            auto right = std::make_unique<AST>(std::move(values.back()));
            values.pop_back();
            auto left = std::make_unique<AST>(std::move(values.back()));
            // values.back() is now a moved-from leaf: nothing to free.
            values.back().node.emplace<BinaryOperation>(BinaryOperation{binary(op), std::move(left), std::move(right)});
        } else {
            break;
        }
        ops.pop_back();
    }
}

}  // namespace

double decimal_literal_value(std::string_view text) {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc() && ptr == text.data() + text.size()) return value;

    // Out of range: the literal is nonzero, so it overflowed when it is at
    // least 1 and underflowed otherwise. Compare its decimal exponent with 0:
    // value = 0.d1d2... * 10^e with d1 the first nonzero digit.
    std::int64_t int_digits = 0, leading_zeros = 0, exponent = 0;
    bool seen_nonzero = false, in_fraction = false;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (!in_fraction) ++int_digits;
        if (!seen_nonzero) {
            if (c == '0') {
                ++leading_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    if (!seen_nonzero) return 0.0;
    if (i < text.size()) {
        bool negative = false;
        ++i;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        for (; i < text.size(); ++i) {
            if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return int_digits - leading_zeros + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

std::variant<AST, ParseError> FormulaParser::parse(std::string_view input) const {
    Lexer lexer(input);
    std::vector<AST> values;
    std::vector<Op> ops;
    std::size_t open_parentheses = 0;
    std::size_t last_end = 0;  // end of the last token read
    // The operand token just read, not yet completed; in "operand read" state
    // with no pending token, the operand is a closed parenthesised group.
    std::optional<Token> pending;
    bool operand_read = false;

    // Completes the pending operand and pushes its value.
    auto complete_pending = [&]() -> std::optional<ParseError> {
        if (!pending) return std::nullopt;
        const Token t = *pending;
        pending.reset();
        return complete(t, values);
    };

    for (;;) {
        Token tok;
        const Lexer::Status status = lexer.next(tok);
        if (status == Lexer::Status::Invalid) return ParseError{ParseError::InvalidToken{lexer.invalid_location()}};

        if (status == Lexer::Status::End) {
            if (!operand_read) return ParseError{ParseError::UnrecognizedEof{last_end, operand_expected()}};
            if (auto err = complete_pending()) return std::move(*err);
            reduce(ops, values, 0);
            if (open_parentheses > 0) return ParseError{ParseError::UnrecognizedEof{last_end, expected({TokenKind::RParen})}};
            return std::move(values.back());
        }
        last_end = tok.end;

        if (!operand_read) {
            switch (tok.kind) {
                case TokenKind::LParen:
                    ops.push_back(Op::LParen);
                    ++open_parentheses;
                    break;
                case TokenKind::Minus:
                    ops.push_back(Op::Negate);
                    break;
                case TokenKind::RParen:
                case TokenKind::Star:
                case TokenKind::Plus:
                case TokenKind::Slash:
                    return unrecognized(tok, operand_expected());
                default:
                    pending = tok;
                    operand_read = true;
            }
            continue;
        }

        Op op;
        switch (tok.kind) {
            case TokenKind::RParen: {
                if (auto err = complete_pending()) return std::move(*err);
                reduce(ops, values, 0);
                // With nothing open, the whole formula is complete: nothing may follow.
                if (open_parentheses == 0) return unrecognized(tok, {});
                ops.pop_back();
                --open_parentheses;
                continue;
            }
            case TokenKind::Plus: op = Op::Add; break;
            case TokenKind::Minus: op = Op::Sub; break;
            case TokenKind::Star: op = Op::Mult; break;
            case TokenKind::Slash: op = Op::Div; break;
            default:  // "(" or the start of another operand
                return unrecognized(tok, operator_expected(open_parentheses > 0));
        }
        if (auto err = complete_pending()) return std::move(*err);
        reduce(ops, values, precedence(op));
        ops.push_back(op);
        operand_read = false;
    }
}

}  // namespace quorrindel
