/*
 * Decides the worker pool's thread count and stack size from environment variables, the affinity
 * mask and control-group CPU quotas. The deciding rules take setting texts as plain arguments,
 * while separate readers consult getenv, sched_getaffinity, sysconf and cgroup files. The
 * configured_* functions pass the readers' results through the rules. The pool size is read anew
 * on each call; the stack size is read once.
 */
#include "core/pool/settings.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/cgroup.hpp"
#include "core/digits.hpp"
#include "core/size_limit.hpp"

namespace quorrindel::pool {

namespace {

std::optional<std::size_t> processors_for(std::uint64_t quota, std::uint64_t period) {
    // A zero quota or period gives no limit instead of dividing by zero.
    if (quota == 0 || period == 0) return std::nullopt;
    // Rounds up, never below one: quota 150000 over period 100000 gives 1 + 1 = 2, and quota 50000
    // gives 0 + 1 = 1.
    return saturating_size(std::max<std::uint64_t>(1, quota / period + (quota % period != 0)));
}

std::size_t affinity_count() {
    // The mask starts at 1024 CPUs and doubles up to 2^20 while the kernel rejects it as too
    // small; a result of 0 means unknown.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        CPU_FREE(set);
        if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger than ours
    }
    return 0;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_saturating_digits(text);
}

std::optional<std::uint64_t> parse_positive(std::string_view text) noexcept {
    bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    auto value = parse_saturating_digits(text);
    // Zero and negative values are both refused, so "0" and "-5" yield nullopt.
    if (!value || negative || *value == 0) return std::nullopt;
    return value;
}

std::size_t pool_size_from(std::optional<std::string_view> num_threads, std::optional<std::string_view> pool_size,
                           std::size_t processors) noexcept {
    std::uint64_t size = processors;
    std::optional<std::uint64_t> first = num_threads ? parse_unsigned(*num_threads) : std::nullopt;
    // A first setting that parses decides even when it is 0, which keeps the processor count and
    // skips the second setting. NUM_THREADS=0 with POOL_SIZE=8 therefore gives the processor
    // count.
    if (first) {
        if (*first > 0) size = *first;
    } else if (auto second = pool_size ? parse_positive(*pool_size) : std::nullopt) {
        size = *second;
    }
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, max_pool_size));
}

std::size_t stack_size_from(std::optional<std::string_view> stack_size) noexcept {
    auto bytes = stack_size ? parse_unsigned(*stack_size) : std::nullopt;
    // Absent or unparseable text gives 2 MiB, and a parsed value below 64 KiB is raised to 64 KiB.
    if (!bytes) return default_stack_size;
    return std::max(saturating_size(*bytes), min_stack_size);
}

std::string describe_settings(std::optional<std::string_view> num_threads, std::optional<std::string_view> pool_size,
                              std::optional<std::string_view> stack_size, std::size_t workers,
                              std::size_t stack_bytes) {
    std::string text = "Settings in force: ";
    auto describe = [&](const char* name, std::optional<std::string_view> value, const char* separator) {
        text += name;
        if (value) {
            text += "=\"";
            text += *value;
            text += '"';
        } else {
            text += " not set";
        }
        text += separator;
    };
    describe(num_threads_variable, num_threads, ", ");
    describe(pool_size_variable, pool_size, ", ");
    describe(stack_size_variable, stack_size, "; ");
    text += "they ask for " + std::to_string(workers) + (workers == 1 ? " worker" : " workers") + " with " +
            std::to_string(stack_bytes) + " bytes of stack each.";
    return text;
}

std::optional<std::size_t> cgroup_cpu_limit(const std::string& root) {
    std::optional<std::size_t> limit;
    for (const cgroup::Group& group : cgroup::groups_limiting("cpu", root)) {
        // v1 keeps quota and period apart; v2 writes "quota period" ("max 100000" when unlimited). An
        // unlimited quota (-1, max) is no number.
        std::vector<std::string> quota, period;
        if (group.version == cgroup::Version::v1) {
            quota = cgroup::read_fields(group.directory + "/cpu.cfs_quota_us");
            period = cgroup::read_fields(group.directory + "/cpu.cfs_period_us");
        } else {
            std::vector<std::string> fields = cgroup::read_fields(group.directory + "/cpu.max");
            // cpu.max must hold exactly two fields; otherwise both stay empty and the group is
            // skipped.
            if (fields.size() == 2) {
                quota = {fields[0]};
                period = {fields[1]};
            }
        }
        if (quota.size() != 1 || period.size() != 1) continue;
        auto q = parse_saturating_digits(quota[0]);
        auto p = parse_saturating_digits(period[0]);
        // An unlimited quota fails to parse and adds no limit.
        if (q && p) tighten(limit, processors_for(*q, *p));
    }
    return limit;
}

std::size_t available_processors() {
    std::size_t count = affinity_count();
    if (count == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    // The quota only lowers the count: a 4-processor mask under an 8-processor quota stays 4.
    if (auto limit = cgroup_cpu_limit()) count = std::min(count, *limit);
    return std::max<std::size_t>(count, 1);
}

std::optional<std::string_view> setting(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::size_t configured_pool_size() {
    return pool_size_from(setting(num_threads_variable), setting(pool_size_variable), available_processors());
}

std::string describe_configured_settings(std::size_t workers, std::size_t stack_bytes) {
    return describe_settings(setting(num_threads_variable), setting(pool_size_variable), setting(stack_size_variable),
                             workers, stack_bytes);
}

std::size_t worker_stack_size() {
    // The environment is read on the first call only, so later changes to it do not affect the
    // stack size.
    static const std::size_t size = stack_size_from(setting(stack_size_variable));
    return size;
}

}  // namespace quorrindel::pool
