#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interpreter_test_support.hpp"

namespace quorrindel {
namespace {

using namespace testing_support;

TEST(EngineLimits, MessagesAreThePythonTexts) {
    EXPECT_STREQ(NestingTooDeep().what(), "pricing program nests too deeply");
    EXPECT_STREQ(BacktrackingTooDeep().what(), "backtracking branches nest more than 255 deep");
}

// `depth` backtracking branches, each enclosing the next; the innermost one's only branch is a
// matrix without rows, so every level signals and the outermost gives "No matching branch".
Program nested_backtracking(int depth, bool fallback_at_top) {
    Program p;
    p.add(0, Procedure::Matrix({}));
    p.add(1, Procedure::ReturnConstant(42));
    for (int i = 0; i < depth; ++i) {
        std::vector<Branch> branches;
        branches.emplace_back(Predicate::Otherwise(), i == 0 ? 0 : 10 + i - 1);
        if (fallback_at_top && i == depth - 1) branches.emplace_back(Predicate::Otherwise(), 1);
        p.add(10 + i, Procedure::MatchBacktrackingBranch(std::move(branches)));
    }
    return p;
}

TEST(EngineLimits, BacktrackingNestsUpTo255) {
    EXPECT_TRUE(same(nested_backtracking(255, false).run(), Undef("No matching branch")));
    EXPECT_TRUE(same(nested_backtracking(255, true).run(), Val(42)));
    // A 256th level would wrap the 8-bit level to 0; the run fails instead of pricing from it.
    EXPECT_THROW(nested_backtracking(256, false).run(), BacktrackingTooDeep);
    EXPECT_THROW(nested_backtracking(300, true).run(), BacktrackingTooDeep);
}

// 0 is a constant; each further procedure runs the one below it through `make(i - 1)`.
Program chain(int length, const std::function<Procedure(ProcedureIndex)>& make) {
    Program p;
    p.add(0, Procedure::ReturnConstant(1));
    for (int i = 1; i <= length; ++i) p.add(i, make(i - 1));
    return p;
}

Procedure identity(ProcedureIndex below) { return Procedure::Identity(below); }
Procedure plus_one(ProcedureIndex below) { return Procedure::Formula(formula(add(sub(1), num(1))), {below}); }
Procedure set_env(ProcedureIndex below) { return Procedure::SetEnv(VariableMap({{"x", 1.0}}), below); }
Procedure plain_branch(ProcedureIndex below) { return Procedure::MatchBranch({Branch(Predicate::Otherwise(), below)}); }

struct ChainCase {
    const char* what;
    Procedure (*make)(ProcedureIndex);
    int deep;               // more levels than a 2 MiB stack holds
    double shallow_result;  // of a 200-long chain
};
const ChainCase kChains[] = {
    {"identity", identity, 200'000, 1},  // the smallest frames
    {"formula", plus_one, 50'000, 201},
    {"set env", set_env, 50'000, 1},
    {"branch", plain_branch, 50'000, 1},
};

TEST(EngineLimits, DeepChainFailsOnSmallStackInsteadOfCrashing) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.what);
        const Program deep = chain(c.deep, c.make);
        const Program shallow = chain(200, c.make);
        bool deep_threw = false;
        std::optional<ProcessResult> before, after;
        run_on_small_stack([&] {  // a 2 MiB thread, as pool workers have
            before = shallow.run();
            try {
                (void)deep.run();
            } catch (const NestingTooDeep&) {
                deep_threw = true;
            }
            after = shallow.run();  // the thread is fine afterwards
        });
        EXPECT_TRUE(deep_threw);
        ASSERT_TRUE(before && after);
        EXPECT_TRUE(same(*before, Val(c.shallow_result)));
        EXPECT_TRUE(same(*after, Val(c.shallow_result)));
    }
}

TEST(EngineLimits, DeepChainFailsOnTheCallingThread) {
    const Program deep = chain(200'000, identity);
    EXPECT_THROW((void)deep.run(), NestingTooDeep);
    EXPECT_TRUE(same(chain(100, identity).run(), Val(1)));
}

}  // namespace
}  // namespace quorrindel
