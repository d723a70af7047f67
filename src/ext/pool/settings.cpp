/*
 * Works out how many workers a pool gets and how much stack each one has, from environment
 * settings and the processors the process may use. The processor count starts from the scheduler
 * affinity mask, falls back to sysconf, and is capped by any CPU quota found in cgroup v1 or v2
 * files. Those files are read from the process's own cgroup up to the mount point of its
 * hierarchy. Text settings go through saturating digit parsing and are then clamped to the pool
 * and stack bounds.
 */
#include "ext/pool/settings.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace quorrindel::pool {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Digits only; saturates instead of wrapping.
std::optional<std::uint64_t> parse_digits(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // (u64_max - d) / 10 rounds down, so any value not above it keeps value * 10 + d in range.
        // A larger value pins the result at u64_max, and every later digit keeps it there.
        value = value > (u64_max - d) / 10 ? u64_max : value * 10 + d;
    }
    return value;
}

// This only matters where size_t is narrower than 64 bits; larger values become the largest
// size_t.
std::size_t to_size(std::uint64_t v) noexcept {
    return v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                       : static_cast<std::size_t>(v);
}

// The whole file is read, and false means only that it could not be opened.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Empty pieces are kept: "a,,b" gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Newline, space and tab are stripped from the end, but only space and tab from the start.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Mount points and roots in mountinfo escape blanks and backslashes as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // All three following characters must be octal digits, or else the backslash is copied as
        // is. For example, \040 gives 4 * 8 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

struct Mount {
    std::string root;
    std::string point;
};

// The first mount of `fstype` (with `option` among its super options, when given) whose root contains
// `path`.
std::optional<Mount> find_mount(std::string_view mountinfo, std::string_view fstype, std::string_view option,
                                std::string_view path) {
    for (std::string_view line : split(mountinfo, '\n')) {
        std::vector<std::string_view> fields = split(trim(line), ' ');
        // A lone dash ends the optional fields, so dash[1] is the filesystem type and dash[3] the
        // super options. fields[3] and fields[4] are the root and the mount point.
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        if (dash[1] != fstype) continue;
        if (!option.empty()) {
            auto options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), option) == options.end()) continue;
        }
        Mount mount{unescape(fields[3]), unescape(fields[4])};
        // A root of "/" holds every path. Otherwise the path must equal the root or continue it
        // after a slash, so root /a matches /a/b but not /ab.
        bool inside =
            mount.root == "/" || path == mount.root ||
            (path.starts_with(mount.root) && path.size() > mount.root.size() && path[mount.root.size()] == '/');
        if (inside) return mount;
    }
    return std::nullopt;
}

// Directories from the process's cgroup up to the mount point of its hierarchy.
std::vector<std::string> cgroup_dirs(const std::string& root, const Mount& mount, std::string_view path) {
    // Only the part of the path below the mount's root is appended. For example, root prefix R,
    // mount point /m and path /x/y give R/m/x/y, R/m/x and R/m once reversed.
    std::string_view relative = mount.root == "/" ? path : path.substr(mount.root.size());
    std::string dir = root + mount.point;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::vector<std::string> dirs{dir};
    std::string walked = dir;
    for (std::string_view part : split(relative, '/')) {
        if (part.empty() || part == ".") continue;
        walked += '/';
        walked += part;
        dirs.push_back(walked);
    }
    // The innermost cgroup comes first. Every directory is still read by the callers, and the
    // smallest limit found wins.
    std::reverse(dirs.begin(), dirs.end());
    return dirs;
}

std::optional<std::size_t> processors_for(std::uint64_t quota, std::uint64_t period) {
    if (quota == 0 || period == 0) return std::nullopt;
    // The result rounds up and is never below one: quota 150000 over period 100000 gives 1 + 1 =
    // 2, and 50000 over 100000 gives 0 + 1 = 1.
    return to_size(std::max<std::uint64_t>(1, quota / period + (quota % period != 0)));
}

void lower(std::optional<std::size_t>& limit, std::optional<std::size_t> candidate) {
    // An empty candidate leaves the limit as it is; otherwise the smaller of the two is kept.
    if (candidate && (!limit || *candidate < *limit)) limit = candidate;
}

std::optional<std::size_t> v1_limit(const std::string& root, std::string_view mountinfo, std::string_view path) {
    // A v1 hierarchy has type cgroup and lists cpu among its super options, while v2 needs no
    // option.
    auto mount = find_mount(mountinfo, "cgroup", "cpu", path);
    if (!mount) return std::nullopt;
    std::optional<std::size_t> limit;
    for (const std::string& dir : cgroup_dirs(root, *mount, path)) {
        std::string quota, period;
        if (!read_file(dir + "/cpu.cfs_quota_us", quota) || !read_file(dir + "/cpu.cfs_period_us", period)) continue;
        // An unlimited quota reads -1, which is no number here.
        auto q = parse_unsigned(trim(quota));
        auto p = parse_unsigned(trim(period));
        if (q && p) lower(limit, processors_for(*q, *p));
    }
    return limit;
}

std::optional<std::size_t> v2_limit(const std::string& root, std::string_view mountinfo, std::string_view path) {
    auto mount = find_mount(mountinfo, "cgroup2", "", path);
    if (!mount) return std::nullopt;
    std::optional<std::size_t> limit;
    for (const std::string& dir : cgroup_dirs(root, *mount, path)) {
        std::string text;
        if (!read_file(dir + "/cpu.max", text)) continue;
        auto fields = split(trim(text), ' ');
        if (fields.size() != 2) continue;  // "max 100000" is unlimited: no number in the first field
        auto q = parse_unsigned(fields[0]);
        auto p = parse_unsigned(fields[1]);
        if (q && p) lower(limit, processors_for(*q, *p));
    }
    return limit;
}

std::size_t affinity_count() {
    // The mask starts at 1024 CPUs and doubles up to 1 << 20 while the kernel answers EINVAL. A
    // return of 0 means no count, and the caller then falls back to sysconf.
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
    return parse_digits(text);
}

std::optional<std::uint64_t> parse_positive(std::string_view text) noexcept {
    // A leading minus is accepted only so it can be refused, so "-5" and "0" both give no value.
    bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    auto value = parse_digits(text);
    if (!value || negative || *value == 0) return std::nullopt;
    return value;
}

std::size_t pool_size_from(std::optional<std::string_view> num_threads, std::optional<std::string_view> pool_size,
                           std::size_t processors) noexcept {
    // num_threads wins whenever it parses, and a 0 there keeps the processor count yet still hides
    // pool_size. For example, num_threads "0", pool_size "8" and 4 processors give 4. pool_size is
    // read only when num_threads is absent or not a number.
    std::uint64_t size = processors;
    std::optional<std::uint64_t> first = num_threads ? parse_unsigned(*num_threads) : std::nullopt;
    if (first) {
        if (*first > 0) size = *first;
    } else if (auto second = pool_size ? parse_positive(*pool_size) : std::nullopt) {
        size = *second;
    }
    // Every result is clamped to 1..max_pool_size, so a saturated huge setting becomes
    // max_pool_size.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, max_pool_size));
}

std::size_t stack_size_from(std::optional<std::string_view> stack_size) noexcept {
    auto bytes = stack_size ? parse_unsigned(*stack_size) : std::nullopt;
    if (!bytes) return default_stack_size;
    // An absent or unparsable value gives default_stack_size, and a parsed value below
    // min_stack_size is raised to it.
    return std::max(to_size(*bytes), min_stack_size);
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
    // For example, 1 worker with 1048576 bytes ends with "they ask for 1 worker with 1048576 bytes
    // of stack each."
    text += "they ask for " + std::to_string(workers) + (workers == 1 ? " worker" : " workers") + " with " +
            std::to_string(stack_bytes) + " bytes of stack each.";
    return text;
}

std::optional<std::size_t> cgroup_cpu_limit(const std::string& root) {
    std::string cgroups, mountinfo;
    // Unless both files can be read, no limit is reported and only the processor count applies.
    if (!read_file(root + "/proc/self/cgroup", cgroups) || !read_file(root + "/proc/self/mountinfo", mountinfo)) {
        return std::nullopt;
    }
    std::optional<std::size_t> limit;
    // Lines read "hierarchy-id:controllers:path"; the v2 hierarchy is "0::path".
    for (std::string_view line : split(cgroups, '\n')) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view id = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = trim(line.substr(second + 1));
        // Each matching hierarchy can only lower the limit, so when both v1 and v2 entries apply,
        // the tighter one wins.
        if (id == "0" && controllers.empty()) {
            lower(limit, v2_limit(root, mountinfo, path));
        } else {
            auto names = split(controllers, ',');
            if (std::find(names.begin(), names.end(), "cpu") != names.end())
                lower(limit, v1_limit(root, mountinfo, path));
        }
    }
    return limit;
}

std::size_t available_processors() {
    std::size_t count = affinity_count();
    // A count of 0 means the affinity query failed; the online count from sysconf replaces it, or
    // 1 if sysconf gives nothing usable.
    if (count == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    if (auto limit = cgroup_cpu_limit()) count = std::min(count, *limit);
    return std::max<std::size_t>(count, 1);
}

std::optional<std::string_view> setting(const char* name) noexcept {
    // The view points into the environment block, valid only while that variable stays unchanged.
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
    // The size is computed on the first call and kept, so later changes to the stack variable go
    // unseen. The pool size and the description, by contrast, read the environment on each call.
    static const std::size_t size = stack_size_from(setting(stack_size_variable));
    return size;
}

}  // namespace quorrindel::pool
