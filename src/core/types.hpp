#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/datetime.hpp"
#include "core/totalize.hpp"

namespace quorrindel {

// Byte equality of two texts. Attribute names and short text values are a few bytes long, and
// for them a loop beats the call into the library's memcmp.
inline bool same_bytes(std::string_view l, std::string_view r) noexcept {
    const std::size_t n = l.size();
    if (n != r.size()) return false;
    if (n > 16) return std::memcmp(l.data(), r.data(), n) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (l[i] != r[i]) return false;
    }
    return true;
}

// A reference to an object of an external model namespace.
struct ExternalObject {
    std::string name;
    std::uint64_t id = 0;

    static ExternalObject new_(std::string name, std::uint64_t id) { return ExternalObject{std::move(name), id}; }

    friend bool operator==(const ExternalObject&, const ExternalObject&) = default;
    // By name (unsigned bytes, as std::string orders), then by id.
    friend std::strong_ordering operator<=>(const ExternalObject&, const ExternalObject&) = default;
};

// The value of a demand attribute, of a condition, or of a table domain sample.
class TypedValue {
public:
    // Kind numbers are part of the value order: every Number is below every Str, and so on.
    enum class Kind : std::uint8_t { Number = 0, Str = 1, Duration = 2, DateTime = 3, Reference = 4 };

    TypedValue() : v_(Totalized<double>{0.0}) {}

    static TypedValue Number(double x) { return TypedValue(Totalized<double>{x}); }
    static TypedValue Str(std::string s) { return TypedValue(std::move(s)); }
    static TypedValue Duration(BareTimeDelta d) { return TypedValue(d); }
    static TypedValue DateTime(BareDateTime d) { return TypedValue(d); }
    static TypedValue Reference(ExternalObject o) { return TypedValue(std::move(o)); }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }

    // Payload access; each requires the matching kind.
    double number() const noexcept { return std::get_if<0>(&v_)->item; }
    const std::string& str() const noexcept { return *std::get_if<1>(&v_); }
    const BareTimeDelta& duration() const noexcept { return *std::get_if<2>(&v_); }
    const BareDateTime& datetime() const noexcept { return *std::get_if<3>(&v_); }
    const ExternalObject& reference() const noexcept { return *std::get_if<4>(&v_); }

    // The float of a Number; nothing for any other kind.
    std::optional<double> try_into_float() const noexcept {
        if (const auto* n = std::get_if<0>(&v_)) return n->item;
        return std::nullopt;
    }

    // Equal only within one kind; numbers by totalized_eq. Strings, what matrix and branch conditions
    // mostly compare, are compared here; the other kinds out of line.
    friend bool operator==(const TypedValue& l, const TypedValue& r) noexcept {
        if (l.v_.index() != r.v_.index()) return false;
        if (l.kind() == Kind::Str) return same_bytes(l.str(), r.str());
        return same_payload(l, r);
    }
    // By kind number, then by payload. Not transitive where a NaN takes part: never hand it to
    // std::sort or an ordered container.
    friend std::weak_ordering cmp(const TypedValue& l, const TypedValue& r) noexcept;

private:
    using Payload = std::variant<Totalized<double>, std::string, BareTimeDelta, BareDateTime, ExternalObject>;
    // Two values of the same kind.
    static bool same_payload(const TypedValue& l, const TypedValue& r) noexcept;
    explicit TypedValue(Payload v) : v_(std::move(v)) {}
    Payload v_;
};

// Debug texts: "Totalized { item: 1.0 }", "Str(\"x\")", "Some(Number(...))", "None", ...
std::string float_text(double x);

std::string debug_text(const Totalized<double>& value);
std::string debug_text(const ExternalObject& value);
std::string debug_text(const TypedValue& value);
std::string debug_text(const std::optional<TypedValue>& value);

// The type configuration the engine is written against: date, attribute-value and number types,
// and the mapping of a formula variable name to its environment key.
template <class T>
concept QuorrindelTypes = requires(std::string_view name) {
    typename T::Date;
    typename T::AttrValue;
    typename T::Number;
    { T::resolve_variable_name(name) } -> std::convertible_to<std::string>;
};

// The one configuration in use.
struct QuorrindelPyTypes {
    using Date = BareDateTime;
    using AttrValue = TypedValue;
    using Number = double;
    static std::string resolve_variable_name(std::string_view name) { return std::string(name); }
};

static_assert(QuorrindelTypes<QuorrindelPyTypes>);

}  // namespace quorrindel
