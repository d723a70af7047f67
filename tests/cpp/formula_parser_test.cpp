/*
 * Checks Formula::from_code and its lexer helpers. Parameterised cases pin the exact error text
 * for bad formulas and the exact tree for good ones, and further tests pin the Unicode white-space
 * and digit classes and debug_quote's escaping. ReferenceParser then parses 40000 random texts
 * independently: it tokenizes the whole text first, parses by recursive descent, and must produce
 * the same tree or the same error string as the parser. The last tests feed million-level nesting
 * and million-term sums on a small stack. In token errors, Token(n, ...) uses ReferenceParser's
 * numbering: 0 double-quoted name, 1 #reference, 2 single-quoted name, 3 name, 4 $reference, 5
 * number, and 6 to 11 for ( ) * + - /.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "core/formulae/ast.hpp"
#include "core/formulae/lexer.hpp"
#include "core/formulae/parser.hpp"
#include "formula_test_support.hpp"

namespace quorrindel {
namespace {

using namespace test_trees;

// The expected lists, exactly as users see them.
const std::string kOperandList =
    R"(["\"(\"", "\"-\"", "\"[^\"]+\"", "#[1-9][0-9]*", "'[^']+'", "[A-Za-z][0-9A-Z_a-z]*", "\\$[1-9][0-9]*", "\\d+(\\.\\d+)?([eE][\\-\\+]?\\d+)?"])";
// Expected after an operand at top level; the "in parens" list adds ")" once a parenthesis is
// open.
const std::string kOperatorList = R"(["\"*\"", "\"+\"", "\"-\"", "\"/\""])";
const std::string kOperatorListInParens = R"(["\")\"", "\"*\"", "\"+\"", "\"-\"", "\"/\""])";
// Expected at the end of text while a parenthesis is still open after a complete operand, as in
// "(a".
const std::string kCloseList = R"(["\")\""])";

// A case that wrongly parses yields "<parsed: tree>", so the failure message shows what was built
// instead of an error.
std::string error_of(std::string_view code) {
    auto result = Formula::from_code(code);
    if (auto* text = std::get_if<std::string>(&result)) return *text;
    // A case that wrongly succeeds shows the built tree in the failure message instead of an
    // error.
    return "<parsed: " + tree_text(std::get<Formula>(result).ast) + ">";
}

// The formula in brackets, every byte outside printable ASCII as \xNN, so that a test listing stays one line
// per test and printable.
void print_code(std::string_view code, std::ostream* os) {
    // Bytes are printed as two upper-case hex digits, from the high nibble and then the low
    // nibble.
    static constexpr char kHex[] = "0123456789ABCDEF";
    *os << '[';
    for (const char ch : code) {
        const auto byte = static_cast<unsigned char>(ch);
        // Only 0x20 to 0x7E print as themselves; tab, newline and every byte of a multi-byte
        // character are escaped.
        if (byte >= 0x20 && byte < 0x7f) {
            *os << ch;
        } else {
            *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
        }
    }
    *os << ']';
}

struct ErrorCase {
    const char* name;
    const char* code;
    std::string expected;
    // googletest finds PrintTo by argument-dependent lookup and uses it to print the parameter in
    // test listings.
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { print_code(c.code, os); }
};

class FormulaParseErrors : public testing::TestWithParam<ErrorCase> {};

// The whole error string must match, including the token, its byte span and the expected list.
TEST_P(FormulaParseErrors, ExactText) { EXPECT_EQ(error_of(GetParam().code), GetParam().expected); }

// The location is the end of the last token, not the length of the text: for "1 +  \n" it is 3,
// because trailing white space is not counted.
std::string eof(int location, const std::string& list) {
    return "UnrecognizedEof { location: " + std::to_string(location) + ", expected: " + list + " }";
}
std::string unrecognized(const std::string& token, const std::string& list) {
    return "UnrecognizedToken { token: " + token + ", expected: " + list + " }";
}

// A token appears as (start, Token(pattern, quoted text), end) in byte offsets, so the second "*"
// of "a ** b" is (3, Token(8, "*"), 4). After a complete top-level expression nothing but the end
// may follow, so the expected list is "[]". Bad number digits and overflowing references are
// reported as User errors only once the literal is accepted: an earlier unexpected token or
// untokenizable text wins, as the last four cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaParseErrors,
    testing::Values(
        // An operand is missing.
        ErrorCase{"EmptyText", "", eof(0, kOperandList)},
        ErrorCase{"OnlySpaces", "   ", eof(0, kOperandList)},
        ErrorCase{"EndsAfterPlus", "1 +", eof(3, kOperandList)},
        ErrorCase{"EndsAfterPlusAndNewline", "1 +  \n", eof(3, kOperandList)},
        ErrorCase{"EndsAfterUnaryMinus", "a * -", eof(5, kOperandList)},
        ErrorCase{"EmptyParentheses", "()", unrecognized(R"t((1, Token(7, ")"), 2))t", kOperandList)},
        ErrorCase{"DoubleStar", "a ** b", unrecognized(R"((3, Token(8, "*"), 4))", kOperandList)},
        ErrorCase{"LeadingPlus", "+1", unrecognized(R"((0, Token(9, "+"), 1))", kOperandList)},
        ErrorCase{"SlashAfterOpenParenthesis", "(/2)", unrecognized(R"((1, Token(11, "/"), 2))", kOperandList)},
        ErrorCase{"CloseAfterUnaryMinus", "- )", unrecognized(R"t((2, Token(7, ")"), 3))t", kOperandList)},
        // Parentheses left open, or closed once too often.
        ErrorCase{"UnclosedParenthesis", "(a", eof(2, kCloseList)},
        ErrorCase{"UnclosedParenthesisInProduct", "price * (1 - discount", eof(21, kCloseList)},
        ErrorCase{"UnclosedOuterParenthesis", "((a) ", eof(4, kCloseList)},
        ErrorCase{"StrayCloseParenthesis", "a)", unrecognized(R"t((1, Token(7, ")"), 2))t", "[]")},
        ErrorCase{"ExtraCloseParenthesis", "(1 + 2))", unrecognized(R"t((7, Token(7, ")"), 8))t", "[]")},
        // Two operands in a row.
        ErrorCase{"TwoNames", "a b", unrecognized(R"((2, Token(3, "b"), 3))", kOperatorList)},
        ErrorCase{"TwoNamesInParentheses", "(a b", unrecognized(R"((3, Token(3, "b"), 4))", kOperatorListInParens)},
        ErrorCase{"NameAfterParenthesisedName", "(a) b", unrecognized(R"((4, Token(3, "b"), 5))", kOperatorList)},
        ErrorCase{"NameAfterParenthesisedNameInParentheses", "((a) b",
                  unrecognized(R"((5, Token(3, "b"), 6))", kOperatorListInParens)},
        ErrorCase{"OpenParenthesisAfterNumber", "2 (", unrecognized(R"((2, Token(6, "("), 3))", kOperatorList)},
        ErrorCase{"TwoQuotedNames", "'x' 'y'", unrecognized(R"((4, Token(2, "'y'"), 7))", kOperatorList)},
        ErrorCase{"TwoDoubleQuotedNames", "\"x\" \"y\"", unrecognized(R"((4, Token(0, "\"y\""), 7))", kOperatorList)},
        ErrorCase{"QuotedNameWithNewlineAfterQuotedName", "'x' 'y\nz'",
                  unrecognized(R"((4, Token(2, "'y\nz'"), 9))", kOperatorList)},
        ErrorCase{"DollarReferenceAfterHashReference", "#1 $2",
                  unrecognized(R"((3, Token(4, "$2"), 5))", kOperatorList)},
        ErrorCase{"HashReferenceAfterDollarReference", "$1 #2",
                  unrecognized(R"((3, Token(1, "#2"), 5))", kOperatorList)},
        ErrorCase{"ExponentWithoutDigits", "2e", unrecognized(R"((1, Token(3, "e"), 2))", kOperatorList)},
        ErrorCase{"TwoNumbersBeforeInvalidToken", "1 2 %", unrecognized(R"((2, Token(5, "2"), 3))", kOperatorList)},
        ErrorCase{"BackslashAfterName", "a \\", "InvalidToken { location: 2 }"},
        ErrorCase{"QuotedNameWithBackslash", "a 'b\\c'", unrecognized(R"((2, Token(2, "'b\\c'"), 7))", kOperatorList)},
        ErrorCase{"QuotedNameWithControlCharacters", "a '\t\r\x01'",
                  unrecognized(R"((2, Token(2, "'\t\r\u{1}'"), 7))", kOperatorList)},
        // Text that does not tokenize.
        ErrorCase{"PercentSign", "1 % 2", "InvalidToken { location: 2 }"},
        ErrorCase{"TwoDecimalPoints", "1.5.2", "InvalidToken { location: 3 }"},
        ErrorCase{"TrailingDecimalPoint", "1.", "InvalidToken { location: 1 }"},
        ErrorCase{"LeadingDecimalPoint", ".5", "InvalidToken { location: 0 }"},
        ErrorCase{"LeadingUnderscore", "_a", "InvalidToken { location: 0 }"},
        ErrorCase{"DollarZero", "$0", "InvalidToken { location: 0 }"},
        ErrorCase{"HashZero", "#0", "InvalidToken { location: 0 }"},
        ErrorCase{"DollarLeadingZero", "$01", "InvalidToken { location: 0 }"},
        ErrorCase{"OnlyPercentSign", "%", "InvalidToken { location: 0 }"},
        ErrorCase{"NonAsciiLetter", "\xc3\xa9", "InvalidToken { location: 0 }"},
        ErrorCase{"NonAsciiLetterAfterQuotedName", "'\xc3\xa9' \xc3\xa9", "InvalidToken { location: 5 }"},
        ErrorCase{"UnclosedDoubleQuote", "a + \"b", "InvalidToken { location: 4 }"},
        ErrorCase{"EmptyQuotedName", "''", "InvalidToken { location: 0 }"},
        ErrorCase{"ZeroWidthSpace", "a +\xe2\x80\x8b b", "InvalidToken { location: 3 }"},  // U+200B is not white space
        ErrorCase{"InvalidUtf8", "1 + \xff", "InvalidToken { location: 4 }"},
        ErrorCase{"OverlongNulInQuotedName", "'a\xc0\x80'", "InvalidToken { location: 0 }"},
        // Literals without a value are refused once completed...
        ErrorCase{"ArabicIndicDigitBeforeClose", "\xd9\xa1)",
                  R"(User { error: "the number \"١\" at bytes 0..2 has a digit other than 0-9" })"},
        ErrorCase{"ArabicIndicDigitAtEnd", "(\xd9\xa1",
                  R"(User { error: "the number \"١\" at bytes 1..3 has a digit other than 0-9" })"},
        ErrorCase{"MixedDigitsInNumber", "1 + 1\xd9\xa1.5",
                  R"(User { error: "the number \"1١.5\" at bytes 4..9 has a digit other than 0-9" })"},
        ErrorCase{"DollarReferenceOverflow", "$18446744073709551616 * 2",
                  R"(User { error: "the sub-step reference \"$18446744073709551616\" at bytes 0..21 exceeds 18446744073709551615" })"},
        ErrorCase{"HashReferenceOverflow", "#99999999999999999999999",
                  R"(User { error: "the sub-step reference \"#99999999999999999999999\" at bytes 0..24 exceeds 18446744073709551615" })"},
        // ...but do no harm when an earlier error ends the parse.
        ErrorCase{"ArabicIndicDigitAfterNumber", "1 \xd9\xa1",
                  unrecognized(R"((2, Token(5, "١"), 4))", kOperatorList)},
        ErrorCase{"TwoArabicIndicNumbers", "\xd9\xa1 \xd9\xa1",
                  unrecognized(R"((3, Token(5, "١"), 5))", kOperatorList)},
        ErrorCase{"ArabicIndicDigitBeforeInvalidToken", "\xd9\xa1 %", "InvalidToken { location: 3 }"},
        ErrorCase{"OverflowingReferenceBeforeParenthesis", "$99999999999999999999 (",
                  unrecognized(R"((22, Token(6, "("), 23))", kOperatorList)}),
    test_support::CaseName());

struct TreeCase {
    const char* name;
    const char* code;
    // A builder function, so each run builds a fresh expected tree from the case.
    AST (*tree)();
    friend void PrintTo(const TreeCase& c, std::ostream* os) { print_code(c.code, os); }
};

class FormulaParseTrees : public testing::TestWithParam<TreeCase> {};

TEST_P(FormulaParseTrees, BuildsTree) {
    auto result = Formula::from_code(GetParam().code);
    // If parsing fails, the message shows the parser's error text.
    ASSERT_TRUE(std::holds_alternative<Formula>(result)) << std::get<std::string>(result);
    const Formula& f = std::get<Formula>(result);
    EXPECT_EQ(f.code, GetParam().code);
    EXPECT_EQ(f.ast, GetParam().tree());
}

// Unary minus folds into number literals and pairs of minus signs cancel, while numbers convert
// with round-to-nearest-even, overflow to infinity and underflow to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaParseTrees,
    testing::Values(
        TreeCase{"ProductBindsTighterThanSum", "1 + 2 * 3", [] { return add(num(1), mul(num(2), num(3))); }},
        TreeCase{"SubtractionIsLeftAssociative", "a - b - c",
                 [] { return minus(minus(var("a"), var("b")), var("c")); }},
        TreeCase{"DivisionAndProductAreLeftAssociative", "a / b * c",
                 [] { return mul(div(var("a"), var("b")), var("c")); }},
        TreeCase{"ParenthesesGroup", "(a - b) * (c + d) / e",
                 [] { return div(mul(minus(var("a"), var("b")), add(var("c"), var("d"))), var("e")); }},
        TreeCase{"MinusFoldsIntoLiteral", "-2 * 3", [] { return mul(num(-2), num(3)); }},
        TreeCase{"NegatedNameInProduct", "-a * b", [] { return mul(neg(var("a")), var("b")); }},
        TreeCase{"NegativeLiteralInsideProduct", "2 * -3 * 4", [] { return mul(mul(num(2), num(-3)), num(4)); }},
        TreeCase{"SubtractNegativeLiteral", "2 - -3", [] { return minus(num(2), num(-3)); }},
        TreeCase{"DoubleNegationCancels", "- - a", [] { return var("a"); }},
        TreeCase{"TripleNegation", "- - - a", [] { return neg(var("a")); }},
        TreeCase{"NegatedParenthesisedName", "-(a)", [] { return neg(var("a")); }},
        TreeCase{"NestedNegationsCancel", "-(-(a + 1))", [] { return add(var("a"), num(1)); }},
        TreeCase{"NegativeZero", "-0", [] { return num(-0.0); }},
        TreeCase{"DoublyNegatedZero", "--0", [] { return num(0.0); }},
        TreeCase{"QuotedNamesAndReference", "\"unit price\" * 'qty' + $1",
                 [] { return add(mul(var("unit price"), var("qty")), sub(1)); }},
        TreeCase{"QuotedNameKeepsBackslashAndQuotes", "'a \\n \"b\"'", [] { return var("a \\n \"b\""); }},
        TreeCase{"HashReference", "#2", [] { return sub(2); }},
        TreeCase{"DollarReference", "$2", [] { return sub(2); }},
        TreeCase{"LargestReference", "$18446744073709551615",
                 [] { return sub(std::numeric_limits<std::uint64_t>::max()); }},
        TreeCase{"OverflowToInfinity", "1e400", [] { return num(std::numeric_limits<double>::infinity()); }},
        TreeCase{"OverflowToMinusInfinity", "-1e400", [] { return num(-std::numeric_limits<double>::infinity()); }},
        TreeCase{"UnderflowToZero", "1e-400", [] { return num(0.0); }},
        TreeCase{"Exponent", "1e5", [] { return num(1e5); }},
        TreeCase{"CapitalENegativeExponent", "1.5E-3", [] { return num(1.5e-3); }},
        TreeCase{"PlusSignedExponent", "2.5e+2", [] { return num(250.0); }},
        TreeCase{"DecimalFraction", "0.1", [] { return num(0.1); }},
        TreeCase{"TieRoundsToEven", "9007199254740993", [] { return num(9007199254740992.0); }},  // tie, to even
        TreeCase{"JustOverHalfSmallestSubnormal", "2.4703282292062328e-324", [] { return num(5e-324); }},
        TreeCase{"JustOverLargestDoubleOverflows", "1.7976931348623159e308",
                 [] { return num(std::numeric_limits<double>::infinity()); }},
        TreeCase{"NameWithDigitAndUnderscore", "a1_b*A", [] { return mul(var("a1_b"), var("A")); }},
        TreeCase{"SurroundingSpaces", "  a+b ", [] { return add(var("a"), var("b")); }},
        TreeCase{"UnicodeWhiteSpace", "a\n+\u3000b\u00a0-\u2028c",
                 [] { return minus(add(var("a"), var("b")), var("c")); }},
        TreeCase{"RedundantParentheses", "(((x)))", [] { return var("x"); }}),
    test_support::CaseName());

// Every code point up to 0x10FFFF is counted, and 25 is exactly the size of white, so together the
// count and the list leave no other member.
TEST(FormulaLexer, WhiteSpaceIsExactlyTheUnicodeProperty) {
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                              0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                              0x3000};
    int count = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_white_space(cp);
    EXPECT_EQ(count, 25);
    for (char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    // The listed code points lie outside the set, although some look like spaces or are
    // zero-width.
    for (char32_t cp : {0x180E, 0x200B, 0xFEFF, 0x1C, 0x1F}) EXPECT_FALSE(is_white_space(cp));
}

// Counts the whole class once, then probes each listed block just inside and just outside its
// ends.
TEST(FormulaLexer, DigitClassIsUnicode15) {
    int count = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_decimal_digit(cp);
    // The count checks the whole digit class at once, so a change in the tables used shows up
    // here.
    EXPECT_EQ(count, 680);
    for (char32_t cp : {0x30, 0x39, 0x660, 0x1D7CE, 0x1D7FF, 0x1FBF0, 0x1FBF9, 0x11F50, 0x1E4F9})
        EXPECT_TRUE(is_decimal_digit(cp)) << std::hex << static_cast<unsigned>(cp);
    for (char32_t cp : {0x2F, 0x3A, 0x65F, 0x1D7CD, 0x1D800, 0x1FBFA, 0xB2, 0x2460})
        EXPECT_FALSE(is_decimal_digit(cp)) << std::hex << static_cast<unsigned>(cp);
}

// A Number token takes decimal digits of any script, and the fraction and exponent parts too, so
// "2" followed by such a digit is one token and is rejected later as a User error, not as an
// InvalidToken.
TEST(FormulaLexer, NumberTokenTakesEveryDecimalDigit) {
    // "١٢.٣e+٤" : Arabic-Indic digits, then a mathematical digit zero U+1D7CE.
    const std::string text = "\xd9\xa1\xd9\xa2.\xd9\xa3" "e+\xd9\xa4\xf0\x9d\x9f\x8e";
    Lexer lexer(text);
    Token tok;
    // next fills tok and returns Token; at the end of the text it returns End.
    ASSERT_EQ(lexer.next(tok), Lexer::Status::Token);
    EXPECT_EQ(tok.kind, TokenKind::Number);
    EXPECT_EQ(tok.text, text);
    EXPECT_EQ(lexer.next(tok), Lexer::Status::End);
}

TEST(FormulaDebugQuote, EscapesByCharacterClass) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain text 'é'", "\"plain text 'é'\""},
        {"\"\\", R"("\"\\")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string_view("a\0b", 3).data(), ""},  // replaced below
        {"\x07\x7f\xc2\x85", R"("\u{7}\u{7f}\u{85}")"},                      // Cc
        {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u{200b}\u{feff}")"},              // Cf
        {"\xee\x80\x80", R"("\u{e000}")"},                                   // Co
        {"\xcd\xb8", R"("\u{378}")"},                                        // Cn
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},              // Zl, Zp
        {"\xc2\xa0\xe3\x80\x80 ", "\"\\u{a0}\\u{3000} \""},                  // Zs but the ASCII space
        {"e\xcc\x81", R"("e\u{301}")"},                                      // Grapheme_Extend
        {"\xe2\x80\x8c", R"("\u{200c}")"},                                   // ZWNJ: Cf and Grapheme_Extend
        {"\xd9\xa1\xf0\x9f\x98\x80", "\"\xd9\xa1\xf0\x9f\x98\x80\""},        // printable stays
    };
    for (const auto& c : cases) {
        // The NUL entry cannot travel as a const char*, since the text would stop at the NUL; its
        // placeholder is skipped and the case is checked below with an explicit length.
        if (*c.quoted == 0) continue;
        EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
    }
    EXPECT_EQ(debug_quote(std::string_view("a\0b", 3)), R"("a\0b")");
}

// The code is kept byte for byte, including the surrounding spaces; the largest of $3 and #7 is 7.
TEST(FormulaFromCode, KeepsSourceTextAndMaxSubstep) {
    auto result = Formula::from_code("  a+$3*#7 ");
    ASSERT_TRUE(std::holds_alternative<Formula>(result));
    const Formula& f = std::get<Formula>(result);
    EXPECT_EQ(f.code, "  a+$3*#7 ");
    EXPECT_EQ(f.max_substep_index(), 7u);
    EXPECT_EQ(std::get<Formula>(Formula::from_code("x * 2")).max_substep_index(), 0u);
}

// ---------------------------------------------------------------------------
// Differential test against an independent recursive-descent parser, which
// tokenizes the whole text up front with ICU's character classes and converts
// numbers with strtod.

struct RefToken {
    // Byte offsets of the token in the source, end exclusive; an untokenizable marker has start ==
    // end.
    std::size_t start, end;
    // Patterns 0 to 5 are operands and 6 to 11 are ( ) * + - / in that order, matching the Token
    // numbers in the parser's errors.
    int pattern;  // -1: the text does not tokenize here
    std::string text;
};

// Thrown with the complete error string and caught in reference_outcome, so the first failure ends
// the parse.
struct RefFailure {
    std::string text;
};

// Tokenizing stops at the first spot that does not tokenize and leaves a marker there. The marker
// fails only when peek reaches it, so a syntax error in front of it is reported first, as the
// parser does.
class ReferenceParser {
public:
    explicit ReferenceParser(const std::string& s) : src_(s) { tokenize(); }

    // parse returns the tree of the whole text or throws RefFailure with the parser's error
    // string.
    AST parse() {
        AST tree = expression();
        const RefToken* t = peek();
        // Operands after an operand fail in check_follower, and expression consumes every
        // operator, so a leftover token here is a stray ")", which gets an empty expected list.
        if (t) fail(unrecognized(tok_text(*t), "[]"));  // only ")" can stop an expression here
        return tree;
    }

private:
    static bool is_op_char(char32_t c) { return c && std::string_view("()*+-/").find(char(c)) != std::string_view::npos; }

    // Decodes one UTF-8 code point at byte i and sets len to the bytes consumed. An ill-formed
    // sequence, such as an overlong NUL, returns 0xFFFFFFFF, which no code point equals.
    char32_t at(std::size_t i, std::size_t& len) const {
        UChar32 c;
        int32_t off = static_cast<int32_t>(i);
        U8_NEXT(src_.data(), off, static_cast<int32_t>(src_.size()), c);
        len = static_cast<std::size_t>(off) - i;
        // U8_NEXT yields a negative value for an ill-formed sequence, which becomes 0xFFFFFFFF.
        return c < 0 ? 0xFFFFFFFF : static_cast<char32_t>(c);
    }
    // Any code point of general category Nd counts, not only ASCII 0 to 9.
    bool digit(std::size_t i, std::size_t& len) const {
        if (i >= src_.size()) return false;
        char32_t c = at(i, len);
        return c != 0xFFFFFFFF && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
    }
    // Returns the end of the run of digits starting at i, or i itself if there is none.
    std::size_t digits(std::size_t i) const {
        std::size_t len;
        while (digit(i, len)) i += len;
        return i;
    }

    // At each position tries, in order, quoted name, reference, ASCII name, number and operator;
    // white space is skipped first.
    void tokenize() {
        std::size_t i = 0;
        while (i < src_.size()) {
            std::size_t len;
            char32_t c = at(i, len);
            // u_isUWhiteSpace is the Unicode White_Space property, the same set the white-space
            // test pins.
            if (c != 0xFFFFFFFF && u_isUWhiteSpace(static_cast<UChar32>(c))) {
                i += len;
                continue;
            }
            std::size_t e = i;
            int pattern = -1;
            // The closing quote is the next same quote character, so a quoted name may hold the
            // other quote, backslashes and newlines.
            if (c == '"' || c == '\'') {
                std::size_t close = src_.find(char(c), i + 1);
                // An empty quoted name needs close > i + 1, so "''" does not tokenize.
                bool valid = close != std::string::npos && close > i + 1;
                // Every code point inside must be well-formed UTF-8.
                for (std::size_t k = i + 1; valid && k < close; k += len) valid = at(k, len) != 0xFFFFFFFF;
                if (valid) e = close + 1, pattern = c == '"' ? 0 : 2;
            } else if (c == '#' || c == '$') {
                // The first digit must be 1 to 9 and the rest ASCII digits, so "$0" and "$01" fail
                // at the "$".
                if (i + 1 < src_.size() && src_[i + 1] >= '1' && src_[i + 1] <= '9') {
                    e = i + 2;
                    while (e < src_.size() && isdigit(static_cast<unsigned char>(src_[e]))) ++e;
                    pattern = c == '#' ? 1 : 4;
                }
            } else if (c < 0x80 && isalpha(static_cast<int>(c))) {
                // Names start with an ASCII letter and continue with ASCII letters, digits and
                // underscore, so "_a" does not tokenize.
                e = i + 1;
                while (e < src_.size() && (isalnum(static_cast<unsigned char>(src_[e])) || src_[e] == '_')) ++e;
                pattern = 3;
            } else if (digit(i, len)) {
                // Numbers start with a digit of any script; "." needs digits after it.
                e = digits(i);
                // For "1." the token is "1", and "." then fails at byte 1, which gives
                // TrailingDecimalPoint's location.
                if (e < src_.size() && src_[e] == '.' && digits(e + 1) > e + 1) e = digits(e + 1);
                // The exponent is taken only if digits follow it: in "2e" the token is "2", and
                // "e" becomes a name token, which gives the ExponentWithoutDigits error.
                if (e < src_.size() && (src_[e] == 'e' || src_[e] == 'E')) {
                    std::size_t k = e + 1;
                    if (k < src_.size() && (src_[k] == '+' || src_[k] == '-')) ++k;
                    if (digits(k) > k) e = digits(k);
                }
                pattern = 5;
            } else if (is_op_char(c)) {
                e = i + 1;
                // The index into "()*+-/" gives 6 for "(" up to 11 for "/".
                pattern = 6 + static_cast<int>(std::string_view("()*+-/").find(char(c)));
            }
            // Marks the failing byte and stops, since text after an untokenizable spot is never
            // reached.
            if (pattern < 0) {
                tokens_.push_back({i, i, -1, ""});
                return;
            }
            tokens_.push_back({i, e, pattern, src_.substr(i, e - i)});
            i = e;
        }
    }

    [[noreturn]] static void fail(std::string text) { throw RefFailure{std::move(text)}; }

    // The same format as the parser's token errors, with the token text quoted by debug_quote.
    static std::string tok_text(const RefToken& t) {
        return "(" + std::to_string(t.start) + ", Token(" + std::to_string(t.pattern) + ", " + debug_quote(t.text) +
               "), " + std::to_string(t.end) + ")";
    }

    // The next token, nullptr at the end; text that does not tokenize fails.
    const RefToken* peek() const {
        // nullptr means the end of the text, so callers check for null before looking at the
        // token.
        if (pos_ >= tokens_.size()) return nullptr;
        const RefToken& t = tokens_[pos_];
        if (t.pattern < 0) fail("InvalidToken { location: " + std::to_string(t.start) + " }");
        return &t;
    }
    bool peek_is(int pattern) const {
        const RefToken* t = peek();
        return t && t->pattern == pattern;
    }
    // The end of the last real token, so trailing white space is not counted in end-of-text
    // locations.
    std::size_t last_end() const { return tokens_.empty() ? 0 : tokens_.back().end; }

    // Sums are parsed as a loop over terms, so "a - b - c" groups to the left.
    AST expression() {
        AST left = term();
        while (peek_is(9) || peek_is(10)) {
            bool plus = peek()->pattern == 9;
            ++pos_;
            left = plus ? add(std::move(left), term()) : minus(std::move(left), term());
        }
        return left;
    }

    AST term() {
        AST left = factor();
        // Pattern 8 is "*" and 11 is "/"; products and quotients also group to the left.
        while (peek_is(8) || peek_is(11)) {
            bool times = peek()->pattern == 8;
            ++pos_;
            left = times ? mul(std::move(left), factor()) : div(std::move(left), factor());
        }
        return left;
    }

    // After an operand only an operator, ")" or the end may follow.
    void check_follower() const {
        // Patterns 0 to 5 are operands and 6 is "(", none of which may follow an operand.
        const RefToken* t = peek();
        // Inside parentheses ")" is also a valid follower, so the longer expected list is used.
        if (t && (t->pattern <= 6))
            fail(unrecognized(tok_text(*t), depth_ > 0 ? kOperatorListInParens : kOperatorList));
    }

    // Returns one operand: a parenthesised expression, a negated factor, or a literal, name or
    // reference.
    AST factor() {
        const RefToken* t = peek();
        // Missing operand at the end of the text, reported at the end of the last token.
        if (!t) fail(eof(static_cast<int>(last_end()), kOperandList));
        if (t->pattern == 6) {
            ++pos_;
            ++depth_;
            AST inner = expression();
            // After the inner expression the only token that can remain is ")", so it is consumed
            // without a check; at the end of the text only ")" is expected.
            if (!peek()) fail(eof(static_cast<int>(last_end()), kCloseList));
            ++pos_;  // ")"
            --depth_;
            // A closing parenthesis counts as the end of an operand, so "(a) b" fails here.
            check_follower();
            return inner;
        }
        if (t->pattern == 10) {
            ++pos_;
            // Recursion handles chains of minus signs, and AST::negate folds them, so "-2" becomes
            // the literal -2 and "- - a" becomes a.
            return AST::negate(factor());
        }
        // An operator or ")" where an operand belongs, as in "+1" or "()".
        if (t->pattern > 6) fail(unrecognized(tok_text(*t), kOperandList));
        const RefToken& operand = *t;
        ++pos_;
        // The follower is checked before the literal's value, so in "$99999999999999999999 (" the
        // "(" is reported and not the overflow.
        check_follower();
        return value(operand);
    }

    // Converts an accepted operand into a leaf node; the span is the token's byte range used in
    // User errors.
    static AST value(const RefToken& t) {
        const std::string span = " at bytes " + std::to_string(t.start) + ".." + std::to_string(t.end);
        switch (t.pattern) {
            case 0:
            // The quotes are stripped and the content is kept verbatim, backslashes included.
            case 2: return var(t.text.substr(1, t.text.size() - 2).c_str());
            case 3: return var(t.text.c_str());
            case 1:
            case 4: {
                // strtoull only sets errno on error, so it must be cleared first.
                errno = 0;
                unsigned long long v = std::strtoull(t.text.c_str() + 1, nullptr, 10);
                // 18446744073709551615 is the largest uint64_t and still parses; one more gives
                // ERANGE.
                if (errno == ERANGE)
                    fail("User { error: " + debug_quote("the sub-step reference \"" + t.text + "\"" + span +
                                                        " exceeds 18446744073709551615") + " }");
                return sub(v);
            }
            default:
                // A number token holds only digits, ".", "e" or "E" and a sign, so any byte of
                // 0x80 or above belongs to a digit from another script.
                for (char c : t.text)
                    if (static_cast<unsigned char>(c) >= 0x80)
                        fail("User { error: " + debug_quote("the number \"" + t.text + "\"" + span +
                                                            " has a digit other than 0-9") + " }");
                // strtod's result is the expected value: round to nearest, infinity on overflow,
                // zero for "1e-400".
                return num(std::strtod(t.text.c_str(), nullptr));
        }
    }

    std::string src_;
    std::vector<RefToken> tokens_;
    // Index of the next unread token.
    std::size_t pos_ = 0;
    // Number of parentheses open around the current factor.
    int depth_ = 0;
};

// Both outcome functions prefix success with "tree ", so a tree and an error string never compare
// equal.
std::string reference_outcome(const std::string& code) {
    try {
        return "tree " + tree_text(ReferenceParser(code).parse());
    } catch (const RefFailure& f) {
        return f.text;
    }
}

std::string parser_outcome(const std::string& code) {
    auto result = Formula::from_code(code);
    if (auto* text = std::get_if<std::string>(&result)) return *text;
    return "tree " + tree_text(std::get<Formula>(result).ast);
}

// Even rounds join up to 13 single characters and odd rounds up to 9 whole tokens, which sometimes
// have a space after them.
TEST(FormulaParserDifferential, AgreesWithReferenceOnRandomTexts) {
    // Characters, and whole tokens, so that both errors and successful parses
    // are frequent.
    const std::vector<std::string> chars = {
        "a", "b", "Z", "_", "0", "1", "9", ".", "e", "E", "\xd9\xa1", "\xf0\x9d\x9f\x8e", "$", "#", "'", "\"",
        "(", ")", "+", "-", "*", "/", " ", "\n", "\xc2\xa0", "\xe3\x80\x80", "%", "\xc3\xa9", "\xe2\x80\x8b",
        "\xcc\x81", "\t", "\xff"};
    // Parentheses and minus appear twice so that nesting and negation come up more often.
    const std::vector<std::string> tokens = {
        "a", "bc", "x_1", "'u v'", "\"q\"", "'\xcc\x81'", "$1", "#2", "$18446744073709551616", "$18446744073709551615",
        "1", "2.5", "1e3", "7E-2", "1e400", "0", "\xd9\xa1", "(", "(", ")", ")", "+", "-", "-", "*", "/", "%"};
    // A fixed seed gives the same 40000 texts on every run.
    std::mt19937 rng(20240611);
    int parsed = 0, user_errors = 0, total = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        const bool by_token = round % 2 == 1;
        const auto& pool = by_token ? tokens : chars;
        // The bounds are exclusive: rng() % 14 gives 0 to 13 characters, and % 10 gives 0 to 9
        // tokens.
        const int n = static_cast<int>(rng() % (by_token ? 10 : 14));
        for (int i = 0; i < n; ++i) {
            text += pool[rng() % pool.size()];
            if (by_token && rng() % 3 == 0) text += " ";
        }
        const std::string expected = reference_outcome(text);
        const std::string actual = parser_outcome(text);
        ASSERT_EQ(actual, expected) << "text: [" << text << "]";
        ++total;
        // rfind with position 0 is a prefix test.
        parsed += expected.rfind("tree ", 0) == 0;
        user_errors += expected.rfind("User", 0) == 0;
    }
    // The generator must reach the interesting outcomes, not only errors.
    EXPECT_GT(parsed, total / 50);
    // Besides more than 2% successful parses, at least 51 texts must reach the value checks and
    // fail there.
    EXPECT_GT(user_errors, 50);
}

// ---------------------------------------------------------------------------
// Nesting and length are limited by memory only.

constexpr int kMillion = 1'000'000;

// The nesting, the unclosed parentheses and the minus chain each run inside run_on_small_stack.
TEST(FormulaParserDepth, MillionNestedParentheses) {
    run_on_small_stack([] {
        // One million opening and one million closing parentheses around a single name, then a
        // product.
        const std::string text = std::string(kMillion, '(') + "a" + std::string(kMillion, ')') + " * 2";
        EXPECT_EQ(parser_outcome(text), "tree Mult(var(a), 2)");
        // The end location is one million "(" bytes plus the one byte of "1".
        EXPECT_EQ(error_of(std::string(kMillion, '(') + "1"), eof(kMillion + 1, kCloseList));
        // A million minus signs is an even count, so they cancel down to the literal 1.
        EXPECT_EQ(error_of(std::string(kMillion, '-') + "1"), "<parsed: 1>");
    });
}

TEST(FormulaParserDepth, MillionTermSum) {
    run_on_small_stack([] {
        std::string text = "1";
        // Odd i appends "+$1" and even i appends "+1", so the last operand, at i = 999999, is $1.
        for (int i = 1; i < kMillion; ++i) text += i % 2 ? "+$1" : "+1";
        auto r = Formula::from_code(text);
        ASSERT_TRUE(std::holds_alternative<Formula>(r));
        // Left-leaning: walk down the left operands.
        const AST* node = &std::get<Formula>(r).ast;
        int levels = 0;
        while (node->is<BinaryOperation>()) {
            const auto& op = node->as<BinaryOperation>();
            ASSERT_EQ(op.op, BinaryOperator::Add);
            // Walking down from the top, level 0 is the last operand, $1, and the operands then
            // alternate.
            ASSERT_EQ(*op.right, levels % 2 ? num(1) : sub(1));
            node = op.left.get();
            ++levels;
        }
        // A million operands give kMillion - 1 additions, with the first "1" alone at the bottom.
        EXPECT_EQ(levels, kMillion - 1);
        EXPECT_EQ(*node, num(1));
    });
}

TEST(FormulaParserDepth, MillionLevelRightLeaningTreeCopied) {
    run_on_small_stack([] {
        std::string text;
        // Each "$1-(" opens a subtraction whose right side is the next parenthesis, so the tree
        // leans right a million levels deep.
        for (int i = 0; i < kMillion; ++i) text += "$1-(";
        text += "$2" + std::string(kMillion, ')');
        auto r = Formula::from_code(text);
        ASSERT_TRUE(std::holds_alternative<Formula>(r));
        const Formula copy = std::get<Formula>(r);
        // The copy must keep the innermost $2, the largest reference.
        EXPECT_EQ(copy.max_substep_index(), 2u);
    });
}

}  // namespace
}  // namespace quorrindel
