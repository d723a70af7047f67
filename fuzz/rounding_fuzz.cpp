// Decimal rounding against the step-by-step transcription the rounding tests use: any float (NaN
// payloads, subnormals and infinities included), any precision, any method, bit for bit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/rounding.hpp"
#include "fuzz_support.hpp"
#include "rounding_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // 8 bytes of float, then the precision and the method; missing bytes read as 0.
    std::uint8_t bytes[10] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    std::uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    const double value = std::bit_cast<double>(bits);
    const std::uint8_t precision = bytes[8];
    const auto method = static_cast<quorrindel::RoundingMethod>(bytes[9] % 3);

    const double got = quorrindel::round(method, value, precision);
    const double expected = rounding_reference::round(method, value, precision);
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected)) {
        quorrindel::fuzzing::finding("round(%d, %a, %u) gave %a, the reference %a", static_cast<int>(method), value,
                                     static_cast<unsigned>(precision), got, expected);
    }
    return 0;
}
