/*
 * Checks Odometer, which yields every combination of included domain positions across a list of
 * attributes. It yields them one at a time in counting order, with the last attribute moving
 * fastest. attr builds an attribute from inclusion flags, and drain calls next until it yields
 * nothing. A parameterized table pins down the order and the empty cases. The remaining tests
 * cover next_into, the static advance step, laziness on a huge table, and a carry across many
 * attributes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "case_names.hpp"
#include "core/odometer.hpp"

namespace quorrindel {
namespace {

using Combination = std::vector<std::uint32_t>;

// An attribute whose domain values are included as the flags say.
AttrSpec attr(std::vector<bool> included) {
    // Only each domain's inclusion flag matters here. The owner, the name and the second
    // DomainSpec field are the same for every attribute.
    AttrSpec spec{AttrOwner::Commodity, "a", {}};
    for (bool flag : included) spec.domains.push_back(DomainSpec{flag, std::nullopt});
    return spec;
}

std::vector<Combination> drain(Odometer& odometer) {
    std::vector<Combination> out;
    while (auto combination = odometer.next()) out.push_back(*combination);
    return out;
}

struct OdometerCase {
    const char* name;
    std::vector<std::vector<bool>> attrs;
    std::vector<Combination> expected;
    // A failure shows the case's name, not the struct's bytes.
    friend void PrintTo(const OdometerCase& c, std::ostream* out) { *out << c.name; }
};

class OdometerCombinations : public testing::TestWithParam<OdometerCase> {};

TEST_P(OdometerCombinations, InOrderThenNone) {
    std::vector<AttrSpec> attrs;
    for (const auto& flags : GetParam().attrs) attrs.push_back(attr(flags));
    Odometer odometer(attrs);
    EXPECT_EQ(drain(odometer), GetParam().expected);
    // Once exhausted it stays exhausted: every later call gives nothing again.
    EXPECT_FALSE(odometer.next().has_value());
    EXPECT_FALSE(odometer.next().has_value());
}

// Positions index each attribute's full domain list and skip excluded values, so {false, true,
// true} offers 1 and 2. No attributes at all give one empty combination, while any attribute with
// no included value, wherever it stands, gives none.
INSTANTIATE_TEST_SUITE_P(
    Tables, OdometerCombinations,
    testing::Values(
        OdometerCase{"FirstAttributeOutermost", {{true, true}, {false, true, true}}, {{0, 1}, {0, 2}, {1, 1}, {1, 2}}},
        OdometerCase{"NoAttributesGiveTheEmptyCombination", {}, {{}}},
        OdometerCase{"EmptyDomainListGivesNothing", {{true, true}, {}}, {}},
        OdometerCase{"NoIncludedValueGivesNothing", {{false, false}, {true}}, {}},
        OdometerCase{"NoIncludedValueLastGivesNothing", {{true}, {true, true}, {false}}, {}},
        OdometerCase{"PositionsInTheFullList", {{false, true, false, true}}, {{1}, {3}}},
        OdometerCase{"ThreeAttributes",
                     {{true, true}, {true}, {true, false, true}},
                     {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, {1, 0, 2}}}),
    test_support::CaseName());

TEST(Odometer, NextIntoAppendsOnePositionPerAttribute) {
    Odometer odometer({attr({true, true}), attr({false, true})});
    std::vector<std::uint32_t> flat;
    // Each call appends one position per attribute, so the two combinations (0,1) and (1,1) leave
    // four entries in flat.
    while (odometer.next_into(flat)) {
    }
    EXPECT_EQ(flat, (std::vector<std::uint32_t>{0, 1, 1, 1}));
    // At the end it returns false and appends nothing, so flat keeps its four entries.
    EXPECT_FALSE(odometer.next_into(flat));
    EXPECT_EQ(flat.size(), 4u);
}

TEST(Odometer, AdvanceCarriesAndWraps) {
    const std::vector<std::vector<std::uint32_t>> choices{{0, 1}, {1, 2, 3}};
    std::vector<std::size_t> current{0, 2};
    // current holds indexes into choices, not the values themselves. From {0,2} the last attribute
    // is at its final index of 3, so it wraps to 0 and carries into the first, which moves to 1.
    EXPECT_TRUE(Odometer::advance(choices, current, 2));
    EXPECT_EQ(current, (std::vector<std::size_t>{1, 0}));
    current = {1, 2};
    // From the last combination every index wraps back to 0, and advance reports that there is no
    // next one.
    EXPECT_FALSE(Odometer::advance(choices, current, 2));
    EXPECT_EQ(current, (std::vector<std::size_t>{0, 0}));
    // Only the first `position` attributes move.
    current = {0, 2};
    // With position 1 only the first index can move; the second keeps its 2.
    EXPECT_TRUE(Odometer::advance(choices, current, 1));
    EXPECT_EQ(current, (std::vector<std::size_t>{1, 2}));
    // With position 0 nothing can move, so there is never a next combination.
    EXPECT_FALSE(Odometer::advance(choices, current, 0));
}

// 2^70 combinations: nothing counts them, and the first few come at once.
TEST(Odometer, HugeTableStaysLazy) {
    // The third combination sets index 68, the second-to-last attribute, once the last attribute
    // wraps. Reaching it at once shows the 2^70 combinations are never built up front.
    Odometer odometer(std::vector<AttrSpec>(70, attr({true, true})));
    Combination first(70, 0);
    Combination second = first;
    second.back() = 1;
    Combination third = first;
    third[68] = 1;
    EXPECT_EQ(odometer.next(), first);
    EXPECT_EQ(odometer.next(), second);
    EXPECT_EQ(odometer.next(), third);
}

// The carry runs through every attribute when the last combination wraps: a loop, not a recursion
// that would need a stack frame per attribute.
TEST(Odometer, CarryThroughManyAttributesWithoutRecursion) {
    constexpr std::size_t kAttrs = 200'000;
    // Each attribute offers only position 1, so there is exactly one combination. The call after
    // it must carry through all 200000 attributes before reporting the end.
    Odometer odometer(std::vector<AttrSpec>(kAttrs, attr({false, true})));
    const auto only = odometer.next();
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(*only, Combination(kAttrs, 1));
    EXPECT_FALSE(odometer.next().has_value());
}

}  // namespace
}  // namespace quorrindel
