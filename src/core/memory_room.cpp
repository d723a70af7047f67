/*
 * Estimates how much more memory the process may take from three sources: physical memory from
 * sysconf, the room left under each memory-limiting control group, and the RLIMIT_AS soft limit.
 * Each source gives nullopt when it is unknown or unlimited, and tighten folds every known value
 * into one optional bound.
 */
#include "core/memory_room.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/cgroup.hpp"
#include "core/digits.hpp"
#include "core/size_limit.hpp"

namespace quorrindel {

namespace {

// The one number a control file holds; nullopt for "max" or an unreadable file.
std::optional<std::uint64_t> read_number(const std::string& path) {
    std::vector<std::string> fields = cgroup::read_fields(path);
    // An empty or unreadable file, or one with several fields, counts as no number.
    if (fields.size() != 1) return std::nullopt;
    return parse_saturating_digits(fields[0]);
}

std::optional<std::size_t> physical_memory() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

std::optional<std::size_t> address_space_limit() noexcept {
    rlimit limit{};
    // Only the soft limit is used; a failing call or an infinite limit adds no bound.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return saturating_size(limit.rlim_cur);
}

}  // namespace

std::optional<std::size_t> cgroup_memory_room(const std::string& root) {
    std::optional<std::size_t> room;
    for (const cgroup::Group& group : cgroup::groups_limiting("memory", root)) {
        const bool v1 = group.version == cgroup::Version::v1;
        auto limit = read_number(group.directory + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
        if (!limit) continue;
        const std::uint64_t usage =
            read_number(group.directory + (v1 ? "/memory.usage_in_bytes" : "/memory.current")).value_or(0);
        // Usage at or above the limit gives 0 rather than wrapping: limit 100 and usage 130 give
        // 0, while limit 100 and usage 30 give 70.
        tighten(room, saturating_size(*limit > usage ? *limit - usage : 0));
    }
    return room;
}

std::optional<std::size_t> memory_room() {
    std::optional<std::size_t> room = physical_memory();
    tighten(room, cgroup_memory_room());
    tighten(room, address_space_limit());
    return room;
}

}  // namespace quorrindel
