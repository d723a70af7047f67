/*
 * Compares and prints TypedValue and its parts. Equality and ordering first separate values by
 * variant index, which is also the Kind number, and only then compare payloads of the same
 * alternative. float_text renders a double from its shortest round-trip scientific digits, in
 * plain decimal between 1e-4 and 1e16 and in exponent form outside that range. The debug_text
 * overloads nest these texts into forms such as "Some(Number(Totalized { item: 1.0 }))".
 */
#include "core/types.hpp"

#include <charconv>
#include <cmath>

#include "core/debug_quote.hpp"

namespace quorrindel {

// The caller must already have matched the kinds: the right side is read through get_if with the
// left alternative's type and dereferenced without a check.
bool TypedValue::same_payload(const TypedValue& l, const TypedValue& r) noexcept {
    return std::visit(
        [&](const auto& lv) {
            using T = std::decay_t<decltype(lv)>;
            return lv == *std::get_if<T>(&r.v_);
        },
        l.v_);
}

// Kind decides first, so any Number sorts below any Str whatever the payloads; a payload is
// compared only within one kind.
std::weak_ordering cmp(const TypedValue& l, const TypedValue& r) noexcept {
    if (l.v_.index() != r.v_.index()) {
        return l.v_.index() < r.v_.index() ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    switch (l.kind()) {
        case TypedValue::Kind::Number:
            // Unordered pairs come out equivalent, so NaN sits equal to every number here.
            return totalized_cmp(l.number(), r.number());
        case TypedValue::Kind::Str:
            return l.str() <=> r.str();  // unsigned bytes: char_traits<char> compares like memcmp
        case TypedValue::Kind::Duration:
            return l.duration() <=> r.duration();
        case TypedValue::Kind::DateTime:
            return l.datetime() <=> r.datetime();
        case TypedValue::Kind::Reference:
            return l.reference() <=> r.reference();
    }
    return std::weak_ordering::equivalent;
}

// Gives "NaN", "inf" or "-inf" for non-finite input; otherwise a sign, then the digits placed by
// the exponent.
std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // Shortest round-trip digits, in the form "[-]d[.ddd]e[+-]XX".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    // Splits the mantissa from the exponent and drops the point, so "1.2345e+03" yields digits
    // "12345" and exponent 3.
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the number.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    const double magnitude = std::fabs(x);
    // Zero stays in plain form. Outside the range the exponent is printed without sign padding:
    // 1.5e-5 gives "1.5e-5" and 1e20 gives "1e20".
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(exponent);
        return out;
    }
    // With 1234.5, int_len is 4 and the extra digit follows the point, giving "1234.5". With 100.0
    // the single digit "1" is padded with two zeros, giving "100.0", and 0.0 gives "0.0".
    if (exponent >= 0) {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string debug_text(const Totalized<double>& value) { return "Totalized { item: " + float_text(value.item) + " }"; }

std::string debug_text(const ExternalObject& value) {
    return "ExternalObject { name: " + debug_quote(value.name) + ", id: " + std::to_string(value.id) + " }";
}

std::string debug_text(const TypedValue& value) {
    switch (value.kind()) {
        case TypedValue::Kind::Number:
            // Wrapping the number in Totalized makes Number print as "Number(Totalized { item: ...
            // })".
            return "Number(" + debug_text(Totalized<double>{value.number()}) + ")";
        case TypedValue::Kind::Str:
            return "Str(" + debug_quote(value.str()) + ")";
        case TypedValue::Kind::Duration:
            return "Duration(" + debug_text(value.duration()) + ")";
        case TypedValue::Kind::DateTime:
            return "DateTime(" + debug_text(value.datetime()) + ")";
        case TypedValue::Kind::Reference:
            return "Reference(" + debug_text(value.reference()) + ")";
    }
    return {};
}

std::string debug_text(const std::optional<TypedValue>& value) {
    return value ? "Some(" + debug_text(*value) + ")" : "None";
}

}  // namespace quorrindel
