#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace quorrindel {

// Broken-down fields of a calendar date-time (proleptic Gregorian, no time zone).
struct CivilDateTime {
    std::int32_t year = 1970;
    std::uint32_t month = 1;   // 1..12
    std::uint32_t day = 1;     // 1..31
    std::uint32_t hour = 0;    // 0..23
    std::uint32_t minute = 0;  // 0..59
    std::uint32_t second = 0;  // 0..59
    std::uint32_t nanosecond = 0;  // 0..999'999'999
};

// A calendar date-time without time zone or fold, to the nanosecond. Held as a day count and
// the nanoseconds into that day, so the chronological order is the member order.
class BareDateTime {
public:
    BareDateTime() = default;  // 1970-01-01 00:00:00

    // Nothing when a field is out of range or the date does not exist (e.g. 31 April).
    static std::optional<BareDateTime> from_civil(const CivilDateTime& fields) noexcept;
    CivilDateTime civil() const noexcept;

    std::chrono::sys_days date() const noexcept { return days_; }
    std::chrono::nanoseconds time_of_day() const noexcept { return time_; }

    friend bool operator==(const BareDateTime&, const BareDateTime&) = default;
    friend std::strong_ordering operator<=>(const BareDateTime&, const BareDateTime&) = default;

private:
    BareDateTime(std::chrono::sys_days d, std::chrono::nanoseconds t) : days_(d), time_(t) {}
    std::chrono::sys_days days_{};
    std::chrono::nanoseconds time_{0};
};

// "1970-01-01 0:00:00.0": hour unpadded, fraction without trailing zeros but at least one digit.
std::string datetime_text(const BareDateTime& value);
std::string debug_text(const BareDateTime& value);

// A signed duration; both parts always carry the same sign (either may be zero) and
// |nanoseconds| < 1'000'000'000. With that rule the member order is the chronological order.
struct SignedDuration {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;

    friend bool operator==(const SignedDuration&, const SignedDuration&) = default;
    friend std::strong_ordering operator<=>(const SignedDuration&, const SignedDuration&) = default;
};

struct DaysSecondsMicros {
    std::int64_t days;
    std::int32_t seconds;       // 0..86399
    std::int32_t microseconds;  // 0..999'999
};

struct BareTimeDelta {
    SignedDuration value;

    // Carries whole seconds out of the nanoseconds and gives both parts one sign; nothing when
    // the seconds overflow.
    static std::optional<BareTimeDelta> normalized(std::int64_t seconds, std::int64_t nanoseconds) noexcept;

    // Python's normal form of a timedelta: microseconds truncated toward zero, then the days
    // floored so that seconds and microseconds are never negative. The days are not range-checked.
    DaysSecondsMicros as_days_seconds_micros() const noexcept;

    friend bool operator==(const BareTimeDelta&, const BareTimeDelta&) = default;
    friend std::strong_ordering operator<=>(const BareTimeDelta&, const BareTimeDelta&) = default;
};

std::string debug_text(const BareTimeDelta& value);

}  // namespace quorrindel
