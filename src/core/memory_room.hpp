#pragma once
// How much more memory the process may use, as far as the system says: a reservation beyond it would
// fail at best, and under a control group's limit get the process killed instead.

#include <cstddef>
#include <optional>
#include <string>

namespace quorrindel {

// The room left under the memory limits of the process's control groups (v1: memory.limit_in_bytes
// less memory.usage_in_bytes; v2: memory.max less memory.current), the tightest along the path to the
// hierarchy's root; nullopt when no limit applies. `root` prefixes every path read (tests).
std::optional<std::size_t> cgroup_memory_room(const std::string& root = "");

// The least of physical memory, the room under the control groups' limits and the address-space limit
// (RLIMIT_AS); nullopt when none of them is known.
std::optional<std::size_t> memory_room();

}  // namespace quorrindel
