/*
 * Finds the cgroup directories whose control files bind the current process, and reads the fields
 * of such a file. `groups_limiting` reads the process's cgroup list and the mount table under
 * `root`. For each hierarchy line naming the controller, or for the v2 line, `add_groups` finds
 * the mount through `find_mount` and turns the process's path into directories with `cgroup_dirs`.
 * The shared helpers `split`, `trim` and `unescape` parse both files.
 */
#include "core/cgroup.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorrindel::cgroup {

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Always returns at least one part: empty text gives one empty part, and "a,,b" gives "a", "",
// "b". A trailing separator leaves a trailing empty part, which callers skip or reject.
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

// Strips a trailing newline as well as blanks, but only blanks from the front.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Mount points and roots in mountinfo escape blanks and backslashes as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by exactly three octal digits is decoded; "\040" becomes (0*64
        // + 4*8 + 0) = 32, a space. Any other backslash is copied as is.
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
        auto dash = std::find(fields.begin(), fields.end(), "-");
        // The "-" separator splits the optional fields from fstype, source and super options, so
        // it must be followed by three fields for dash[3] to exist.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        if (dash[1] != fstype) continue;
        if (!option.empty()) {
            auto options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), option) == options.end()) continue;
        }
        // Field 3 is the mount's root within the filesystem and field 4 is where it is mounted.
        Mount mount{unescape(fields[3]), unescape(fields[4])};
        // The '/' check keeps root "/a" from matching path "/ab"; a root of "/" contains every
        // path.
        bool inside =
            mount.root == "/" || path == mount.root ||
            (path.starts_with(mount.root) && path.size() > mount.root.size() && path[mount.root.size()] == '/');
        if (inside) return mount;
    }
    return std::nullopt;
}

// Directories from the process's cgroup up to the mount point of its hierarchy.
std::vector<std::string> cgroup_dirs(const std::string& root, const Mount& mount, std::string_view path) {
    // The path is made relative to the mount's root: root "/x" and path "/x/y" leave "/y".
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
    // Built from the mount point downwards, then reversed so the process's own group comes first.
    // Mount point /sys/fs/cgroup and path /a/b give /sys/fs/cgroup/a/b, /sys/fs/cgroup/a,
    // /sys/fs/cgroup.
    std::reverse(dirs.begin(), dirs.end());
    return dirs;
}

// The groups of one hierarchy, for the process's `path` in it.
void add_groups(std::vector<Group>& groups, Version version, const std::string& root, std::string_view mountinfo,
                std::string_view controller, std::string_view path) {
    // A v1 mount must carry the controller among its super options, while the v2 mount holds every
    // controller, so it is matched by type alone.
    auto mount = version == Version::v1 ? find_mount(mountinfo, "cgroup", controller, path)
                                        : find_mount(mountinfo, "cgroup2", "", path);
    if (!mount) return;
    for (std::string& dir : cgroup_dirs(root, *mount, path)) groups.push_back({version, std::move(dir)});
}

}  // namespace

std::vector<Group> groups_limiting(std::string_view controller, const std::string& root) {
    std::vector<Group> groups;
    std::string cgroups, mountinfo;
    // Both files are needed; if either cannot be read, the result is empty rather than partial.
    if (!read_file(root + "/proc/self/cgroup", cgroups) || !read_file(root + "/proc/self/mountinfo", mountinfo)) {
        return groups;
    }
    // Lines read "hierarchy-id:controllers:path"; the v2 hierarchy is "0::path".
    for (std::string_view line : split(cgroups, '\n')) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        // Lines without two colons, such as the empty part after the final newline, are skipped.
        if (second == std::string_view::npos) continue;
        std::string_view id = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = trim(line.substr(second + 1));
        // The v2 line is taken whatever `controller` is, because its controller list is empty.
        if (id == "0" && controllers.empty()) {
            add_groups(groups, Version::v2, root, mountinfo, controller, path);
        } else {
            auto names = split(controllers, ',');
            if (std::find(names.begin(), names.end(), controller) != names.end())
                add_groups(groups, Version::v1, root, mountinfo, controller, path);
        }
    }
    return groups;
}

std::vector<std::string> read_fields(const std::string& path) {
    std::vector<std::string> fields;
    std::string text;
    if (!read_file(path, text)) return fields;
    // Blanks are trimmed, and the empty fields left by repeated blanks are dropped, so "max
    // 100000\n" gives "max" and "100000".
    for (std::string_view field : split(trim(text), ' ')) {
        if (!field.empty()) fields.emplace_back(field);
    }
    return fields;
}

}  // namespace quorrindel::cgroup
