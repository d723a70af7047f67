/*
 * Checks only that RoundingMethod's UP and DOWN compare unequal.
 */
#include <gtest/gtest.h>

#include "core/rounding.hpp"

TEST(Rounding, MethodsAreDistinct) { EXPECT_NE(quorrindel::RoundingMethod::UP, quorrindel::RoundingMethod::DOWN); }
