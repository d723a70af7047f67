/*
 * Pins the exact texts built by the binding layer's argument-error helpers. join_names quotes
 * names and joins them in prose. full_callable_name builds the "Class.method()" label. Each
 * message helper wraps that label in its sentence.
 */
#include "ext/binding/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorrindel::ext;

TEST(BindingNameList, JoinsLikeProse) {
    struct Case {
        std::vector<std::string> names;
        std::string expected;
    };
    // An empty list gives "". Two names take "and" with no comma, and three or more put a comma
    // before the final "and".
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "'a'"},
        {{"a", "b"}, "'a' and 'b'"},
        {{"a", "b", "c"}, "'a', 'b', and 'c'"},
        {{"index", "branches", "otherwise_procedure", "backtrack"},
         "'index', 'branches', 'otherwise_procedure', and 'backtrack'"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_names(c.names), c.expected);
}

TEST(BindingMessages, MatchingErrorTexts) {
    const std::string execute = full_callable_name("Program", "execute");
    EXPECT_EQ(execute, "Program.execute()");
    // An empty class name leaves just the function name with "()".
    EXPECT_EQ(full_callable_name("", "float_round"), "float_round()");
    // With the counts passed as (lowest, highest, given): bounds 0 and 1 print "from 0 to 1",
    // while equal bounds print one number. Given 1 takes "was" and 2 takes "were"; "arguments"
    // stays plural even for a bound of 1.
    EXPECT_EQ(too_many_positional_message("Program.__new__()", 0, 1, 2),
              "Program.__new__() takes from 0 to 1 positional arguments but 2 were given");
    EXPECT_EQ(too_many_positional_message("NullDemand.__new__()", 0, 0, 1),
              "NullDemand.__new__() takes 0 positional arguments but 1 was given");
    EXPECT_EQ(too_many_positional_message("f()", 1, 1, 2), "f() takes 1 positional arguments but 2 were given");
    EXPECT_EQ(multiple_values_message(execute, "demand"), "Program.execute() got multiple values for argument 'demand'");
    EXPECT_EQ(unexpected_keyword_message("float_round()", "extra"),
              "float_round() got an unexpected keyword argument 'extra'");
    const std::vector<std::string> four{"index", "branches", "otherwise_procedure", "backtrack"};
    // The four names run through join_names, so the list ends with ", and 'backtrack'".
    EXPECT_EQ(positional_only_message("Program.add_branching_procedure_with_quantity_pred()", four),
              "Program.add_branching_procedure_with_quantity_pred() got some positional-only arguments passed as "
              "keyword arguments: 'index', 'branches', 'otherwise_procedure', and 'backtrack'");
    const std::vector<std::string> one{"undefined"};
    // One name gives the singular "argument"; the four-name case below gives the plural and the
    // count 4.
    EXPECT_EQ(missing_message(execute, one), "Program.execute() missing 1 required positional argument: 'undefined'");
    const std::vector<std::string> all{"date", "quantity", "start_date", "attrs"};
    EXPECT_EQ(missing_message("UnitaryDemand.__new__()", all),
              "UnitaryDemand.__new__() missing 4 required positional arguments: 'date', 'quantity', "
              "'start_date', and 'attrs'");
}

}  // namespace
