/*
 * Checks the report a fault writes to standard error and the Fault object it throws. The report
 * tests run raise_twice in a child process through EXPECT_EXIT and match the child's whole stderr
 * against a pattern, with the backtrace variable unset, set to "0" or set to something else. The
 * other tests check current_thread_name on the main thread, an unnamed thread and a named thread,
 * and that constructing a Fault directly prints nothing.
 */
#include "core/fault.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using quorrindel::Fault;

// Each report test runs in a freshly started process: only the first fault of a process adds the
// hint or the backtrace.
class FaultReport : public testing::Test {
protected:
    // The threadsafe style re-executes the test binary and runs only the one death test in the
    // child, instead of forking the already running process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Raises a fault with text and then one without, so the report tests see both report shapes and
// the hint's once-only rule; a mismatch aborts, which makes the exit code non-zero and fails
// EXPECT_EXIT.
void raise_twice() {
    try {
        quorrindel::fault("boom \xc3\xa9");
    } catch (const Fault& f) {
        if (f.text() != "boom \xc3\xa9") std::abort();
    }
    try {
        quorrindel::fault();
    } catch (const Fault& f) {
        if (f.text().has_value()) std::abort();
    }
    // The death-test statement must end the process, and ExitedWithCode(0) expects this clean
    // exit.
    std::exit(0);
}

TEST_F(FaultReport, NamesThreadLocationAndTextAndHintsOnceAtTheBacktraceSetting) {
    // Anchored at both ends: two reports, the hint only after the first, and the text-less fault
    // printed with the default message.
    EXPECT_EXIT(
        {
            unsetenv("QUORRINDEL_BACKTRACE");
            raise_twice();
        },
        testing::ExitedWithCode(0),
        "^\nthread 'main' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\nboom \xc3\xa9\n"
        "note: run with `QUORRINDEL_BACKTRACE=1` in the environment to display a backtrace\n"
        "\nthread 'main' \\([0-9]+\\) faulted at [^\n]*fault_test\\.cpp:[0-9]+:[0-9]+:\n"
        "native code failed with an internal fault\n$");
}

TEST_F(FaultReport, ZeroLeavesTheBacktraceOff) {
    EXPECT_EXIT(
        {
            setenv("QUORRINDEL_BACKTRACE", "0", 1);
            raise_twice();
        },
        testing::ExitedWithCode(0), "boom \xc3\xa9\nnote: run with `QUORRINDEL_BACKTRACE=1`");
}

// The trailing [^`]* forbids any backtick after the backtrace header, so the hint, which contains
// backticks, must not appear.
TEST_F(FaultReport, AnyOtherSettingPrintsABacktraceInsteadOfTheHint) {
    EXPECT_EXIT(
        {
            setenv("QUORRINDEL_BACKTRACE", "full", 1);
            raise_twice();
        },
        testing::ExitedWithCode(0), "^\nthread 'main' [^\n]*\nboom \xc3\xa9\nstack backtrace:\n[^`]*$");
}

TEST(FaultThreadName, MainUnnamedOrOwnName) {
    EXPECT_EQ(quorrindel::current_thread_name(), "main");
    std::string unnamed, named;
    std::thread([&] { unnamed = quorrindel::current_thread_name(); }).join();
    std::thread([&] {
        // The two-argument pthread_setname_np is the glibc form; the name must fit in 15 bytes.
        pthread_setname_np(pthread_self(), "pricer-3");
        named = quorrindel::current_thread_name();
    }).join();
    EXPECT_EQ(unnamed, "<unnamed>");
    EXPECT_EQ(named, "pricer-3");
}

TEST(FaultObject, ConstructingWritesNoReportAndKeepsTheLocation) {
    testing::internal::CaptureStderr();
    Fault continued(std::string("same text"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(continued.what(), "same text");
    // __LINE__ - 3 is the line that constructs continued, so the location recorded is the
    // construction site.
    EXPECT_EQ(continued.where().line(), static_cast<unsigned>(__LINE__ - 3));
    // An empty text falls back to the same default message that the report prints.
    EXPECT_STREQ(Fault(std::nullopt).what(), "native code failed with an internal fault");
}

}  // namespace
