/*
 * Converts between calendar fields and a date plus a time of day in nanoseconds, and formats both
 * for display. Durations are normalized so that seconds and nanoseconds agree in sign. They can
 * also be split into days, seconds and microseconds with a floored day count.
 */
#include "core/datetime.hpp"

#include <cstdio>

namespace quorrindel {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}

std::optional<BareDateTime> BareDateTime::from_civil(const CivilDateTime& f) noexcept {
    using namespace std::chrono;
    // std::chrono::year holds -32767 to 32767, so years outside that range are rejected before
    // constructing one.
    if (f.year < -32767 || f.year > 32767) return std::nullopt;
    const year_month_day ymd{year{f.year}, month{f.month}, day{f.day}};
    // ymd.ok() rejects dates that do not exist, such as February 30 or February 29 of a non-leap
    // year.
    if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59 || f.nanosecond >= kNanosPerSecond) {
        return std::nullopt;
    }
    const nanoseconds t = hours{f.hour} + minutes{f.minute} + seconds{f.second} + nanoseconds{f.nanosecond};
    return BareDateTime{sys_days{ymd}, t};
}

CivilDateTime BareDateTime::civil() const noexcept {
    using namespace std::chrono;
    const year_month_day ymd{days_};
    const std::int64_t ns = time_.count();
    const std::int64_t secs = ns / kNanosPerSecond;
    CivilDateTime f;
    f.year = static_cast<int>(ymd.year());
    f.month = static_cast<unsigned>(ymd.month());
    f.day = static_cast<unsigned>(ymd.day());
    // This relies on time_ being below one day. For example, 3,723,500,000,000 ns gives secs 3723,
    // which is 1:02:03 with 500,000,000 ns left over.
    f.hour = static_cast<std::uint32_t>(secs / 3600);
    f.minute = static_cast<std::uint32_t>(secs / 60 % 60);
    f.second = static_cast<std::uint32_t>(secs % 60);
    f.nanosecond = static_cast<std::uint32_t>(ns % kNanosPerSecond);
    return f;
}

std::string datetime_text(const BareDateTime& value) {
    const CivilDateTime f = value.civil();
    char fraction[10];
    std::snprintf(fraction, sizeof fraction, "%09u", f.nanosecond);
    int digits = 9;
    while (digits > 1 && fraction[digits - 1] == '0') --digits;
    fraction[digits] = '\0';

    char buf[96];
    // Negation goes through long, so the sign is written separately: year -5 prints "-0005". The
    // hour is not zero-padded.
    const unsigned year_abs = f.year < 0 ? static_cast<unsigned>(-static_cast<long>(f.year)) : static_cast<unsigned>(f.year);
    std::snprintf(buf, sizeof buf, "%s%04u-%02u-%02u %u:%02u:%02u.%s", f.year < 0 ? "-" : "", year_abs, f.month,
                  f.day, f.hour, f.minute, f.second, fraction);
    return buf;
}

std::string debug_text(const BareDateTime& value) {
    return "BareDateTime { value: " + datetime_text(value) + " }";
}

std::optional<BareTimeDelta> BareTimeDelta::normalized(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    std::int64_t s = 0;
    // Whole seconds carried out of `nanoseconds` are added with an overflow check; the remainder
    // keeps the sign of `nanoseconds`.
    if (__builtin_add_overflow(seconds, nanoseconds / kNanosPerSecond, &s)) return std::nullopt;
    std::int64_t ns = nanoseconds % kNanosPerSecond;
    // This makes the two parts agree in sign: (1 s, -1 ns) becomes (0 s, 999,999,999 ns). When s
    // is 0, ns keeps whatever sign it has.
    if (s > 0 && ns < 0) {
        s -= 1;
        ns += kNanosPerSecond;
    } else if (s < 0 && ns > 0) {
        s += 1;
        ns -= kNanosPerSecond;
    }
    return BareTimeDelta{SignedDuration{s, static_cast<std::int32_t>(ns)}};
}

DaysSecondsMicros BareTimeDelta::as_days_seconds_micros() const noexcept {
    constexpr __int128 kMicrosPerDay = static_cast<__int128>(86'400) * 1'000'000;
    // Sub-microsecond nanoseconds are truncated toward zero, and 128-bit arithmetic keeps seconds
    // times a million from overflowing.
    const __int128 micros = static_cast<__int128>(value.seconds) * 1'000'000 + value.nanoseconds / 1000;
    __int128 days = micros / kMicrosPerDay;
    __int128 rest = micros % kMicrosPerDay;
    // Days are floored so that seconds and microseconds are never negative: -1 s gives micros
    // -1,000,000, which becomes days -1, 86,399 s and 0 µs.
    if (rest < 0) {
        rest += kMicrosPerDay;
        days -= 1;
    }
    return DaysSecondsMicros{static_cast<std::int64_t>(days), static_cast<std::int32_t>(rest / 1'000'000),
                             static_cast<std::int32_t>(rest % 1'000'000)};
}

std::string debug_text(const BareTimeDelta& value) {
    return "BareTimeDelta { value: SignedDuration { seconds: " + std::to_string(value.value.seconds) +
           ", nanoseconds: " + std::to_string(value.value.nanoseconds) + " } }";
}

}  // namespace quorrindel
