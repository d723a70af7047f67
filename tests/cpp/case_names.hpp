#pragma once
// Names the cases of a parameterised suite by their `name` field. Without it GoogleTest numbers
// them and CTest shows the printed parameter instead, for a struct without PrintTo its raw bytes,
// pointers included, so the test list changed from build to build.

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace test_support
