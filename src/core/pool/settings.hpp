#pragma once
// Sizing of the worker pool: environment settings and the processors available to the process.
// The deciding rules are pure functions of the setting texts, so they are testable without touching the
// environment; the readers of the environment and of the system are separate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrindel::pool {

inline constexpr const char* num_threads_variable = "QUORRINDEL_NUM_THREADS";
inline constexpr const char* pool_size_variable = "QUORRINDEL_POOL_SIZE";
inline constexpr const char* stack_size_variable = "QUORRINDEL_STACK_SIZE";

inline constexpr std::size_t max_pool_size = 65'535;
inline constexpr std::size_t default_stack_size = std::size_t{2} << 20;
// Smaller requests are raised to this: below it a thread either cannot start or has no room to run.
inline constexpr std::size_t min_stack_size = std::size_t{64} << 10;

// An unsigned decimal integer: an optional '+' and one or more ASCII digits, nothing else (no blanks).
// Values beyond 64 bits saturate: they are still numbers, just very large ones.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept;

// A decimal integer with an optional sign; returns the value when it is above 0, saturating as above.
std::optional<std::uint64_t> parse_positive(std::string_view text) noexcept;

// Pool size from the two size settings (nullopt = absent) and the processor count:
// the first setting when it is an unsigned integer (0 = processor count); otherwise the second when it
// is an integer above 0; otherwise the processor count. Always in [1, max_pool_size].
std::size_t pool_size_from(std::optional<std::string_view> num_threads, std::optional<std::string_view> pool_size,
                           std::size_t processors) noexcept;

// Worker stack size from the stack-size setting: its value in bytes when it is an unsigned integer (raised
// to min_stack_size), else default_stack_size.
std::size_t stack_size_from(std::optional<std::string_view> stack_size) noexcept;

// The settings in force (each variable with its value or "not set") and the pool they ask for, as a
// sentence that ends the text of a pool that could not start, so that its reader knows what to change.
std::string describe_settings(std::optional<std::string_view> num_threads, std::optional<std::string_view> pool_size,
                              std::optional<std::string_view> stack_size, std::size_t workers,
                              std::size_t stack_bytes);

// CPU limit of the process's control group (v1 cfs quota or v2 cpu.max, the tightest along the path up
// to the hierarchy's root), rounded up to whole processors; nullopt when no quota applies or nothing can
// be read. `root` prefixes every file read (tests point it at a fake tree).
std::optional<std::size_t> cgroup_cpu_limit(const std::string& root = "");

// Processors in the affinity mask, lowered to the control-group limit; 1 when nothing can be determined.
std::size_t available_processors();

// The environment's setting, nullopt when absent.
std::optional<std::string_view> setting(const char* name) noexcept;

// Pool size decided from the environment and the system, now.
std::size_t configured_pool_size();

// describe_settings for the environment now and the pool it asks for.
std::string describe_configured_settings(std::size_t workers, std::size_t stack_bytes);

// Stack size of every thread the runtime starts: read from the environment once per process.
std::size_t worker_stack_size();

}  // namespace quorrindel::pool
