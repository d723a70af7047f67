/*
 * GoogleTest fixture giving each test its own empty directory under the system temp path, with
 * proc/self already made, and removing it after the test. write creates any missing parent
 * directories under that root, then writes the text to the file.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorrindel::testing_support {

// A fake /proc and /sys under a temporary root, for the readers of control-group limits.
class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name holds the process id, suite and test, so concurrent processes and different
        // tests never share a root.
        root_ = std::filesystem::temp_directory_path() /
                ("quorrindel-cgroup-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        // Clears whatever a previous run with the same pid and test name left behind.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "proc/self");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void write(const std::string& path, const std::string& text) {
        std::filesystem::path file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream truncates any existing file and is flushed and closed at the end of
        // this statement.
        std::ofstream(file) << text;
    }

    std::filesystem::path root_;
};

}  // namespace quorrindel::testing_support
