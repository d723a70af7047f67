/*
 * Checks how the worker pool's size and stack size are chosen from setting texts, the environment
 * and cgroup CPU limits. pool_size_from and stack_size_from take the texts and a processor count
 * directly, so the tables run without touching the environment. describe_settings turns the same
 * inputs into a message. One test sets the real variables. The CgroupCpu fixture lays out a fake
 * cgroup tree and reads the CPU limit from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cgroup_tree.hpp"
#include "core/pool/settings.hpp"

namespace {

using quorrindel::pool::pool_size_from;
using quorrindel::pool::stack_size_from;

using Setting = std::optional<std::string_view>;
// Stands for a setting that is not set at all, as distinct from an empty text.
constexpr std::nullopt_t absent = std::nullopt;

struct SizeCase {
    Setting first;
    Setting second;
    std::size_t expected;  // with 6 processors
};

TEST(PoolSettings, PoolSizeRules) {
    // The first setting counts when its whole text is an unsigned decimal, optionally with one
    // leading '+'; 0 then means the processor count, and the second is not read. Otherwise the
    // second setting is read the same way, and 0, absent or no number gives the processor count.
    // Every result is capped at 65535, even a number too long for any integer type.
    const SizeCase cases[] = {
        {"4", absent, 4},
        {"4", "3", 4},
        {"0", absent, 6},
        {"0", "3", 6},  // 0 means the processor count; the second setting is not consulted
        {absent, absent, 6},
        {"many", "3", 3},
        {"", "3", 3},
        {" 4", "3", 3},  // blanks make it no number
        {"4 ", absent, 6},
        {"-4", "3", 3},  // a sign other than '+' is no unsigned number
        {"+4", "3", 4},
        {"4.0", "3", 3},
        {"0x10", absent, 6},
        {"007", absent, 7},
        {absent, "3", 3},
        {absent, "+3", 3},
        {absent, "0", 6},
        {absent, "-3", 6},
        {absent, "three", 6},
        {absent, "", 6},
        {"100000", absent, 65'535},
        {"65535", absent, 65'535},
        {"65536", absent, 65'535},
        {"99999999999999999999999999", absent, 65'535},  // still a number, just a huge one
        {absent, "100000", 65'535},
        {absent, "99999999999999999999999999", 65'535},
        {absent, "-99999999999999999999999999", 6},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(pool_size_from(c.first, c.second, 6), c.expected)
            << "first " << c.first.value_or("<absent>") << ", second " << c.second.value_or("<absent>");
    }
}

TEST(PoolSettings, ProcessorCountIsCappedToo) {
    // The processor count is capped like a setting, and a count of 0 still gives one worker.
    EXPECT_EQ(pool_size_from(absent, absent, 1'000'000), 65'535u);
    EXPECT_EQ(pool_size_from("0", absent, 0), 1u);
}

// Unset, empty or non-numeric text such as 8MiB or -1 gives the 2097152-byte default. A number
// below min_stack_size is raised to it, and a number too large for size_t gives the largest size_t
// rather than the default.
TEST(PoolSettings, StackSizeRules) {
    const struct {
        Setting text;
        std::size_t expected;
    } cases[] = {
        {absent, 2'097'152},
        {"", 2'097'152},
        {"8MiB", 2'097'152},
        {"-1", 2'097'152},
        {"4194304", 4'194'304},
        {"+4194304", 4'194'304},
        {"1", quorrindel::pool::min_stack_size},
        {"0", quorrindel::pool::min_stack_size},
        {"99999999999999999999999999", ~std::size_t{0}},
    };
    for (const auto& c : cases) EXPECT_EQ(stack_size_from(c.text), c.expected) << c.text.value_or("<absent>");
}

TEST(PoolSettings, DescribedSettingsNameEveryVariableAndWhatTheyAskFor) {
    using quorrindel::pool::describe_settings;
    // Texts are quoted exactly as given, blanks and empty text included, and each unset variable
    // is named as such. The sizes are the resolved values, and a count of 1 reads as worker in the
    // singular.
    EXPECT_EQ(describe_settings("100000", absent, "99999999999999999999999", 65'535, ~std::size_t{0}),
              "Settings in force: QUORRINDEL_NUM_THREADS=\"100000\", QUORRINDEL_POOL_SIZE not set, "
              "QUORRINDEL_STACK_SIZE=\"99999999999999999999999\"; they ask for 65535 workers with "
              "18446744073709551615 bytes of stack each.");
    EXPECT_EQ(describe_settings(absent, " 4", "", 1, 2'097'152),
              "Settings in force: QUORRINDEL_NUM_THREADS not set, QUORRINDEL_POOL_SIZE=\" 4\", "
              "QUORRINDEL_STACK_SIZE=\"\"; they ask for 1 worker with 2097152 bytes of stack each.");
}

TEST(PoolSettings, ConfiguredSizeFollowsTheEnvironment) {
    // Only this test touches these variables, in its own process.
    setenv("QUORRINDEL_NUM_THREADS", "3", 1);
    setenv("QUORRINDEL_POOL_SIZE", "5", 1);
    EXPECT_EQ(quorrindel::pool::configured_pool_size(), 3u);
    setenv("QUORRINDEL_NUM_THREADS", "x", 1);
    // x is no number, so QUORRINDEL_POOL_SIZE decides the size.
    EXPECT_EQ(quorrindel::pool::configured_pool_size(), 5u);
    unsetenv("QUORRINDEL_NUM_THREADS");
    unsetenv("QUORRINDEL_POOL_SIZE");
    // With neither variable set the size is the available processor count, which is at least 1.
    EXPECT_EQ(quorrindel::pool::configured_pool_size(), quorrindel::pool::available_processors());
    EXPECT_GE(quorrindel::pool::available_processors(), 1u);
}

class CgroupCpu : public quorrindel::testing_support::CgroupTree {
protected:
    // Reads the fake tree under root_ instead of the real filesystem.
    std::optional<std::size_t> limit() { return quorrindel::pool::cgroup_cpu_limit(root_.string()); }
};

constexpr const char* v1_mounts =
    "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

TEST_F(CgroupCpu, V1QuotaRoundsUpToWholeProcessors) {
    write("proc/self/mountinfo", v1_mounts);
    write("proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/batch/job\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "250000\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n");
    // A quota of 250000 per period of 100000 is 2.5 processors, which rounds up to 3.
    EXPECT_EQ(limit(), 3u);
}

TEST_F(CgroupCpu, V1TightestAncestorWinsAndUnlimitedIsIgnored) {
    write("proc/self/mountinfo", v1_mounts);
    write("proc/self/cgroup", "4:cpu,cpuacct:/batch/job\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "50000\n");
    write("sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
    write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    // The job and the root both say -1, which means unlimited, so only batch's 50000/100000 = 0.5
    // counts, rounded up to 1.
    EXPECT_EQ(limit(), 1u);
}

TEST_F(CgroupCpu, V1UnlimitedEverywhere) {
    write("proc/self/mountinfo", v1_mounts);
    write("proc/self/cgroup", "4:cpu,cpuacct:/\n");
    write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    // A quota of -1 at the only level means no limit at all, not zero.
    EXPECT_EQ(limit(), std::nullopt);
}

TEST_F(CgroupCpu, V2CpuMax) {
    const struct {
        const char* cpu_max;
        std::optional<std::size_t> expected;
    } cases[] = {{"max 100000\n", std::nullopt}, {"150000 100000\n", 2}, {"400000 100000\n", 4}, {"1000 100000\n", 1}};
    for (const auto& c : cases) {
        write("proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
        write("proc/self/cgroup", "0::/user.slice/app.scope\n");
        write("sys/fs/cgroup/user.slice/app.scope/cpu.max", c.cpu_max);
        EXPECT_EQ(limit(), c.expected) << c.cpu_max;
    }
}

// In a container without its own cgroup namespace the path names the host's cgroup, and the mount's root
// is that same cgroup.
TEST_F(CgroupCpu, V2MountRootIsStrippedFromThePath) {
    // The mount's root /docker/abc equals the cgroup path, so cpu.max is read at the mount point
    // itself.
    write("proc/self/mountinfo", "30 1 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
    write("proc/self/cgroup", "0::/docker/abc\n");
    write("sys/fs/cgroup/cpu.max", "200000 100000\n");
    EXPECT_EQ(limit(), 2u);
}

TEST_F(CgroupCpu, MissingFilesGiveNoLimit) {
    // Each missing piece gives nullopt rather than an error: first both files, then mountinfo,
    // then a v2 mount with no cpu.max.
    EXPECT_EQ(limit(), std::nullopt);
    write("proc/self/cgroup", "0::/\n");
    EXPECT_EQ(limit(), std::nullopt);
    write("proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    EXPECT_EQ(limit(), std::nullopt);
}

}  // namespace
