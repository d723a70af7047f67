#include "core/types.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace quorrindel {

namespace {

std::weak_ordering bytes_cmp(const std::string& l, const std::string& r) noexcept {
    // std::string::compare orders by unsigned bytes (char_traits<char> behaves like memcmp).
    const int c = l.compare(r);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Characters written as \u{...}: those outside the printable classes (controls, formats,
// surrogates, private use, unassigned, separators other than the plain space) and combining marks.
bool needs_unicode_escape(UChar32 c) noexcept {
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != 0x20;
        default:
            return false;
    }
}

}  // namespace

bool operator==(const TypedValue& l, const TypedValue& r) noexcept {
    if (l.v_.index() != r.v_.index()) return false;
    return std::visit(
        [&](const auto& lv) {
            using T = std::decay_t<decltype(lv)>;
            return lv == *std::get_if<T>(&r.v_);
        },
        l.v_);
}

std::weak_ordering cmp(const TypedValue& l, const TypedValue& r) noexcept {
    if (l.v_.index() != r.v_.index()) {
        return l.v_.index() < r.v_.index() ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    switch (l.kind()) {
        case TypedValue::Kind::Number:
            return totalized_cmp(l.number(), r.number());
        case TypedValue::Kind::Str:
            return bytes_cmp(l.str(), r.str());
        case TypedValue::Kind::Duration:
            return l.duration() <=> r.duration();
        case TypedValue::Kind::DateTime:
            return l.datetime() <=> r.datetime();
        case TypedValue::Kind::Reference:
            return l.reference() <=> r.reference();
    }
    return std::weak_ordering::equivalent;
}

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
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    const double magnitude = std::fabs(x);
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

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0) {
            out += "\xEF\xBF\xBD";  // invalid UTF-8 stands as U+FFFD
        } else if (needs_unicode_escape(c)) {
            char esc[16];
            std::snprintf(esc, sizeof esc, "\\u{%x}", static_cast<unsigned>(c));
            out += esc;
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_text(const Totalized<double>& value) { return "Totalized { item: " + float_text(value.item) + " }"; }

std::string debug_text(const ExternalObject& value) {
    return "ExternalObject { name: " + quoted_text(value.name) + ", id: " + std::to_string(value.id) + " }";
}

std::string debug_text(const TypedValue& value) {
    switch (value.kind()) {
        case TypedValue::Kind::Number:
            return "Number(" + debug_text(Totalized<double>{value.number()}) + ")";
        case TypedValue::Kind::Str:
            return "Str(" + quoted_text(value.str()) + ")";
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
