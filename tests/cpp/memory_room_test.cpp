/*
 * Checks how the room left under a cgroup memory limit is worked out from a fake cgroup tree laid
 * out under a temporary root. Each fixture test writes mountinfo, the process's cgroup lines, and
 * the controller's limit and usage files, then asks cgroup_memory_room for that root. The last
 * test asks the real system through memory_room.
 */
#include "core/memory_room.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cgroup_tree.hpp"

namespace {

class CgroupMemory : public quorrindel::testing_support::CgroupTree {
protected:
    // Reads the fake tree under root_ instead of the real filesystem.
    std::optional<std::size_t> room() { return quorrindel::cgroup_memory_room(root_.string()); }
};

constexpr const char* v1_mounts =
    "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// v1 reports "no limit" as a huge number; the tightest room along the path wins.
TEST_F(CgroupMemory, V1RoomIsTheLimitLessTheUsageTightestAlongThePath) {
    write("proc/self/mountinfo", v1_mounts);
    write("proc/self/cgroup", "1:cpu:/\n4:memory:/jobs/job\n");
    // The root's huge limit counts as none. The jobs level gives 1073741824 − 73741824 =
    // 1000000000, and the job level below is again unlimited, so the room is 1000000000.
    write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
    write("sys/fs/cgroup/memory/memory.usage_in_bytes", "4000000000\n");
    write("sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "1073741824\n");
    write("sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", "73741824\n");
    write("sys/fs/cgroup/memory/jobs/job/memory.limit_in_bytes", "9223372036854771712\n");
    write("sys/fs/cgroup/memory/jobs/job/memory.usage_in_bytes", "73741824\n");
    EXPECT_EQ(room(), 1'000'000'000u);
}

TEST_F(CgroupMemory, V2MemoryMax) {
    const struct {
        const char* max;
        const char* current;  // nullptr: no such file
        std::optional<std::size_t> expected;
    } cases[] = {
        {"max\n", "1000\n", std::nullopt},
        {"268435456\n", "1048576\n", 267'386'880},
        {"268435456\n", nullptr, 268'435'456},
        {"1048576\n", "2097152\n", 0},  // already over the limit: no room at all
    };
    // The text max means no limit. A numeric limit with no memory.current gives the whole limit as
    // room; otherwise the room is the limit less the usage, floored at 0. For example, 268435456 −
    // 1048576 = 267386880.
    for (const auto& c : cases) {
        write("proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
        write("proc/self/cgroup", "0::/app.slice\n");
        // Removes a usage file an earlier case may have left, so a case with current nullptr
        // really has none.
        std::filesystem::remove(root_ / "sys/fs/cgroup/app.slice/memory.current");
        write("sys/fs/cgroup/app.slice/memory.max", c.max);
        if (c.current != nullptr) write("sys/fs/cgroup/app.slice/memory.current", c.current);
        EXPECT_EQ(room(), c.expected) << c.max;
    }
}

// With no files at all, with no memory line, or with a memory cgroup whose directory is absent,
// the result is nullopt rather than zero.
TEST_F(CgroupMemory, NoControllerOrNoFilesGiveNoLimit) {
    EXPECT_EQ(room(), std::nullopt);
    write("proc/self/mountinfo", v1_mounts);
    write("proc/self/cgroup", "1:cpu:/\n");
    EXPECT_EQ(room(), std::nullopt);
    write("proc/self/cgroup", "4:memory:/gone\n");
    EXPECT_EQ(room(), std::nullopt);
}

TEST(MemoryRoom, NeverAboveWhatTheProcessCanHave) {
    const std::optional<std::size_t> room = quorrindel::memory_room();
    ASSERT_TRUE(room.has_value());  // physical memory is always known on Linux
    // When a cgroup room exists, the overall room may not exceed it.
    if (auto cgroup = quorrindel::cgroup_memory_room()) {
        EXPECT_LE(*room, *cgroup);
    }
}

}  // namespace
