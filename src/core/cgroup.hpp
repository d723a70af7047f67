#pragma once
// The process's control groups (Linux cgroup v1 and v2): which groups' control files hold the limits
// that bind the process. A limit binds from every group on the path from the process's own group up to
// its hierarchy's root, so a caller reads the file in each and keeps the tightest value.

#include <string>
#include <string_view>
#include <vector>

namespace quorrindel::cgroup {

enum class Version { v1, v2 };

struct Group {
    Version version;
    std::string directory;
};

// The groups whose `controller` limits (named as in v1: "cpu", "memory") bind the process: in the v1
// hierarchy that carries the controller and in the v2 hierarchy, the process's own group first, then
// each ancestor up to the hierarchy's mount point. Empty when nothing can be read. `root` prefixes
// every path read (tests point it at a fake tree).
std::vector<Group> groups_limiting(std::string_view controller, const std::string& root = "");

// The blank-separated fields of a control file (one line); empty when it cannot be read.
std::vector<std::string> read_fields(const std::string& path);

}  // namespace quorrindel::cgroup
