/*
 * Pins how values compare and print. It covers the totalized treatment of doubles, TypedValue
 * equality and its order across and within kinds, and the text forms of numbers. It also covers
 * debug quoting of strings, date-time text and field checks, and time-delta normalization into
 * same-sign parts and into days, seconds and microseconds. Last comes the debug text of optional
 * TypedValues that the demand errors quote. Each test is a table of inputs with exact expected
 * outputs, so a change to formatting or ordering shows up as a string or sign mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/datetime.hpp"
#include "core/totalize.hpp"
#include "core/debug_quote.hpp"
#include "core/types.hpp"

namespace quorrindel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a date-time from civil fields, recording a test failure when from_civil refuses them.
BareDateTime dt(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, unsigned ns = 0) {
    auto v = BareDateTime::from_civil({y, mo, d, h, mi, s, ns});
    EXPECT_TRUE(v.has_value());
    return *v;
}

// Seconds and nanoseconds may have mixed signs or exceed one second; normalized folds them into
// one duration.
BareTimeDelta td(std::int64_t seconds, std::int64_t nanos) { return *BareTimeDelta::normalized(seconds, nanos); }

// Totalized doubles treat NaN as equal to every number and -0.0 as equal to 0.0, while other
// values, infinities included, keep their usual order.
TEST(TotalizedOrder, NaNAndSignedZeroCompareEqual) {
    EXPECT_TRUE(totalized_eq(kNaN, 1.0));
    EXPECT_TRUE(totalized_eq(kNaN, kNaN));
    EXPECT_TRUE(totalized_cmp(1.0, kNaN) == 0);
    EXPECT_TRUE(totalized_eq(-0.0, 0.0));
    EXPECT_TRUE(Totalized<double>::from(-0.0) == Totalized<double>::from(0.0));
    // Not transitive: 1 == NaN == 2, yet 1 < 2.
    EXPECT_TRUE(totalized_eq(1.0, kNaN));
    EXPECT_TRUE(totalized_eq(kNaN, 2.0));
    EXPECT_TRUE(totalized_cmp(1.0, 2.0) < 0);
    EXPECT_TRUE(totalized_cmp(kInf, 2.0) > 0);
    EXPECT_EQ(Totalized<double>::from(2.5).into(), 2.5);
}

TEST(TypedValueEquality, KindsAndPayloads) {
    // Numbers compare through the totalized rule, so 1.0 equals NaN as a TypedValue too. A Number
    // and a Str with the same text still differ.
    EXPECT_EQ(TypedValue::Number(1.0), TypedValue::Number(kNaN));
    EXPECT_EQ(TypedValue::Number(-0.0), TypedValue::Number(0.0));
    EXPECT_NE(TypedValue::Number(1.0), TypedValue::Str("1"));
    EXPECT_NE(TypedValue::Str("a"), TypedValue::Str("A"));
    // Texts of one length that differ only late, short and long; an embedded NUL counts as a byte.
    const std::string long_text(33, 'x');
    EXPECT_EQ(TypedValue::Str(long_text + "a"), TypedValue::Str(long_text + "a"));
    EXPECT_NE(TypedValue::Str(long_text + "a"), TypedValue::Str(long_text + "b"));
    EXPECT_NE(TypedValue::Str("EUa"), TypedValue::Str("EUb"));
    EXPECT_NE(TypedValue::Str(std::string("a\0b", 3)), TypedValue::Str(std::string("a\0c", 3)));
    EXPECT_EQ(TypedValue::Str(""), TypedValue::Str(""));
    EXPECT_EQ(TypedValue::Reference({"p", 1}), TypedValue::Reference({"p", 1}));
    EXPECT_NE(TypedValue::Reference({"p", 1}), TypedValue::Reference({"p", 2}));
    EXPECT_EQ(TypedValue::DateTime(dt(2024, 1, 1, 0, 0, 0, 1)), TypedValue::DateTime(dt(2024, 1, 1, 0, 0, 0, 1)));
    EXPECT_NE(TypedValue::DateTime(dt(2024, 1, 1, 0, 0, 0, 1)), TypedValue::DateTime(dt(2024, 1, 1)));
    EXPECT_NE(TypedValue::Duration(td(0, 1)), TypedValue::Duration(td(0, 2)));
}

// Each pair is strictly ascending.
TEST(TypedValueOrder, AscendingPairs) {
    // Across kinds, the pairs fix the order Number < Str < Duration < DateTime < Reference, using
    // extreme values on each side: infinite or NaN numbers, the empty string, year 1 and year
    // 9999. Within a kind, strings compare by bytes, so B precedes a and a prefix precedes its
    // extensions. References compare by name before id, and durations and date-times by time.
    const std::vector<std::pair<TypedValue, TypedValue>> cases = {
        {TypedValue::Number(kInf), TypedValue::Str("")},
        {TypedValue::Number(kNaN), TypedValue::Str("")},
        {TypedValue::Str("zzz"), TypedValue::Duration(td(-100, 0))},
        {TypedValue::Duration(td(1000, 0)), TypedValue::DateTime(dt(1, 1, 1))},
        {TypedValue::DateTime(dt(9999, 12, 31)), TypedValue::Reference({"", 0})},
        {TypedValue::Str("B"), TypedValue::Str("a")},
        {TypedValue::Str("a"), TypedValue::Str("ab")},
        {TypedValue::Str("z"), TypedValue::Str("\xC3\xA9")},  // bytes: 0x7a < 0xc3
        {TypedValue::Reference({"a", 2}), TypedValue::Reference({"b", 1})},
        {TypedValue::Reference({"a", 1}), TypedValue::Reference({"a", 2})},
        {TypedValue::Duration(td(-1, -500'000'000)), TypedValue::Duration(td(0, -1))},
        {TypedValue::DateTime(dt(2024, 1, 1, 23, 59, 59, 999'999'999)), TypedValue::DateTime(dt(2024, 1, 2))},
        {TypedValue::Number(-1.0), TypedValue::Number(0.5)},
    };
    for (const auto& [lo, hi] : cases) {
        SCOPED_TRACE(debug_text(lo) + " < " + debug_text(hi));
        EXPECT_TRUE(cmp(lo, hi) < 0);
        EXPECT_TRUE(cmp(hi, lo) > 0);
        EXPECT_TRUE(cmp(lo, lo) == 0);
    }
    // Within Number, NaN compares equal to 5.0, which is why NaN appears above only in a
    // cross-kind pair.
    EXPECT_TRUE(cmp(TypedValue::Number(kNaN), TypedValue::Number(5.0)) == 0);
}

// try_into_float yields a value only for Numbers and passes NaN through; text is not parsed.
TEST(TypedValueConversion, TryIntoFloat) {
    EXPECT_EQ(TypedValue::Number(2.5).try_into_float(), 2.5);
    EXPECT_TRUE(std::isnan(*TypedValue::Number(kNaN).try_into_float()));
    EXPECT_FALSE(TypedValue::Str("1").try_into_float().has_value());
    EXPECT_FALSE(TypedValue::Duration(td(1, 0)).try_into_float().has_value());
}

TEST(FloatText, Layout) {
    // Magnitudes from 1e-4 up to just below 1e16 print in fixed form with at least one fractional
    // digit, so 1e15 gives 1000000000000000.0. Outside that range the form is a mantissa and a
    // bare exponent, such as 1e16 or 1.5e-5, with no plus sign or leading zeros. Digits are the
    // shortest that read back as the same double, -0.0 keeps its sign, and NaN and the infinities
    // print as fixed words.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {2.675, "2.675"},
        {0.0001, "0.0001"},
        {1e15, "1000000000000000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e16, "1e16"},
        {0.000015, "1.5e-5"},
        {0.00001, "1e-5"},
        {-2.5e20, "-2.5e20"},
        {123.456, "123.456"},
        {-1.5, "-1.5"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.00012, "0.00012"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(float_text(x), text) << x;
}

TEST(QuotedText, Escapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x", "\"x\""},
        {"a\nb", "\"a\\nb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"t\tr\r", "\"t\\tr\\r\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"it's", "\"it's\""},
        {"\x7f", "\"\\u{7f}\""},
        {"\x01", "\"\\u{1}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},               // precomposed e-acute stands as is
        {"e\xCC\x81", "\"e\\u{301}\""},                   // combining acute accent
        {"\xC2\xA0", "\"\\u{a0}\""},                      // no-break space
        {"\xE2\x80\x8B", "\"\\u{200b}\""},                // zero-width space (format)
        {"\xE2\x80\xA8", "\"\\u{2028}\""},                // line separator
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},     // emoji stands as is
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
        {"", "\"\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted);
}

TEST(DateTimeText, Layout) {
    // The year is zero-padded to four digits; month, day, minutes and seconds to two; the hour not
    // at all. The fraction drops trailing zeros but keeps at least one digit, so 250'000'000 ns
    // prints .25, 1000 ns prints .000001 and a whole second prints .0.
    EXPECT_EQ(datetime_text(BareDateTime{}), "1970-01-01 0:00:00.0");
    EXPECT_EQ(datetime_text(dt(2024, 3, 5, 9, 7, 3, 250'000'000)), "2024-03-05 9:07:03.25");
    EXPECT_EQ(datetime_text(dt(1, 12, 31, 23, 59, 59, 999'999'999)), "0001-12-31 23:59:59.999999999");
    EXPECT_EQ(datetime_text(dt(2000, 2, 29, 10, 0, 0, 1000)), "2000-02-29 10:00:00.000001");
}

TEST(BareDateTimeFields, ValidationAndRoundTrip) {
    // from_civil checks each field against the calendar: no 29 February in 2023, no 31 April, and
    // hours and nanoseconds must stay below 24 and one second.
    EXPECT_FALSE(BareDateTime::from_civil({2023, 2, 29, 0, 0, 0, 0}).has_value());
    EXPECT_FALSE(BareDateTime::from_civil({2023, 4, 31, 0, 0, 0, 0}).has_value());
    EXPECT_FALSE(BareDateTime::from_civil({2023, 1, 1, 24, 0, 0, 0}).has_value());
    EXPECT_FALSE(BareDateTime::from_civil({2023, 1, 1, 0, 0, 0, 1'000'000'000}).has_value());
    // civil() gives back every stored field down to the nanosecond, even near the end of year
    // 9999.
    const CivilDateTime f = dt(9999, 12, 31, 23, 59, 58, 123'456'000).civil();
    EXPECT_EQ(f.year, 9999);
    EXPECT_EQ(f.month, 12u);
    EXPECT_EQ(f.day, 31u);
    EXPECT_EQ(f.hour, 23u);
    EXPECT_EQ(f.minute, 59u);
    EXPECT_EQ(f.second, 58u);
    EXPECT_EQ(f.nanosecond, 123'456'000u);
    // The default BareDateTime is midnight on 1 January 1970.
    EXPECT_EQ(BareDateTime{}, dt(1970, 1, 1));
}

TEST(BareTimeDeltaNormalize, SameSignParts) {
    struct Case {
        std::int64_t s, ns, want_s;
        std::int32_t want_ns;
    };
    // Normalized parts share one sign, and the nanoseconds stay below one second in magnitude. -2
    // s plus 0.5 s is -1.5 s, stored as -1 and -500'000'000. 1 s minus 1 ns is 0 and 999'999'999.
    // 5 s minus 5 s is zero.
    const Case cases[] = {
        {-2, 500'000'000, -1, -500'000'000},
        {0, -1'500'000'000, -1, -500'000'000},
        {1, -1, 0, 999'999'999},
        {0, 2'000'000'001, 2, 1},
        {0, -1000, 0, -1000},
        {-1, 0, -1, 0},
        {5, -5'000'000'000, 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = BareTimeDelta::normalized(c.s, c.ns);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->value.seconds, c.want_s) << c.s << " " << c.ns;
        EXPECT_EQ(d->value.nanoseconds, c.want_ns) << c.s << " " << c.ns;
    }
    // Carrying a whole second into the largest int64 count of seconds would overflow, so
    // normalized returns no value.
    EXPECT_FALSE(BareTimeDelta::normalized(std::numeric_limits<std::int64_t>::max(), 1'000'000'000).has_value());
}

TEST(BareTimeDeltaNormalize, PythonNormalForm) {
    // This form keeps seconds in 0 to 86399 and microseconds in 0 to 999999, with the sign carried
    // by days alone. So minus one microsecond becomes -1 day plus 86399 s plus 999999 µs, and
    // exactly minus one day leaves both remainders at zero.
    const auto minus_micro = td(0, -1000).as_days_seconds_micros();
    EXPECT_EQ(minus_micro.days, -1);
    EXPECT_EQ(minus_micro.seconds, 86399);
    EXPECT_EQ(minus_micro.microseconds, 999999);
    const auto day_and_half = td(86400 + 1, 500'000'000).as_days_seconds_micros();
    EXPECT_EQ(day_and_half.days, 1);
    EXPECT_EQ(day_and_half.seconds, 1);
    EXPECT_EQ(day_and_half.microseconds, 500000);
    const auto minus_day = td(-86400, 0).as_days_seconds_micros();
    EXPECT_EQ(minus_day.days, -1);
    EXPECT_EQ(minus_day.seconds, 0);
    EXPECT_EQ(minus_day.microseconds, 0);
}

TEST(TypedValueDebugText, OptionalValues) {
    using Opt = std::optional<TypedValue>;
    // Optional values print as None or Some(...), with each kind in a nested struct-like form.
    // Numbers go through float_text inside Totalized, and durations show raw seconds and signed
    // nanoseconds rather than days. Strings and reference names go through debug_quote, and ids
    // print as full unsigned 64-bit numbers. The same texts appear verbatim in InvalidSample
    // messages.
    const std::vector<std::pair<Opt, std::string>> cases = {
        {TypedValue::Number(1.0), "Some(Number(Totalized { item: 1.0 }))"},
        {TypedValue::Number(0.00001), "Some(Number(Totalized { item: 1e-5 }))"},
        {TypedValue::Number(1e16), "Some(Number(Totalized { item: 1e16 }))"},
        {TypedValue::Number(kNaN), "Some(Number(Totalized { item: NaN }))"},
        {std::nullopt, "None"},
        {TypedValue::DateTime(BareDateTime{}), "Some(DateTime(BareDateTime { value: 1970-01-01 0:00:00.0 }))"},
        {TypedValue::Duration(td(86400, 0)),
         "Some(Duration(BareTimeDelta { value: SignedDuration { seconds: 86400, nanoseconds: 0 } }))"},
        {TypedValue::Duration(td(0, -1000)),
         "Some(Duration(BareTimeDelta { value: SignedDuration { seconds: 0, nanoseconds: -1000 } }))"},
        {TypedValue::Str("x"), "Some(Str(\"x\"))"},
        {TypedValue::Str("a\nb"), "Some(Str(\"a\\nb\"))"},
        {TypedValue::Reference({"product", 7}), "Some(Reference(ExternalObject { name: \"product\", id: 7 }))"},
        {TypedValue::Reference({"q\"", 18446744073709551615u}),
         "Some(Reference(ExternalObject { name: \"q\\\"\", id: 18446744073709551615 }))"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(debug_text(value), text);
}

}  // namespace
}  // namespace quorrindel
