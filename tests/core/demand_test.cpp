/*
 * Tests UnitaryDemand and its AttributeMap. A default-built demand has default dates, quantity 1.0
 * and no attributes. Name lookup matches exact bytes. A repeated name keeps its last value.
 * replace_attr returns a new demand and leaves the receiver unchanged. The last test checks that
 * set keeps find correct after inserts in unsorted order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/demand.hpp"

namespace quorrindel {
namespace {

// Quantity 2.0 differs from the default 1.0, so a test can tell that replace_attr carried the
// quantity over.
UnitaryDemand with_attrs(std::vector<AttributeMap::Entry> entries) {
    return UnitaryDemand(BareDateTime{}, 2.0, BareDateTime{}, AttributeMap(std::move(entries)));
}

TEST(UnitaryDemandRecord, DefaultDemand) {
    const UnitaryDemand d;
    EXPECT_EQ(d.date(), BareDateTime{});
    EXPECT_EQ(d.start_date(), BareDateTime{});
    EXPECT_EQ(d.quantity(), 1.0);
    EXPECT_TRUE(d.attrs().empty());
    EXPECT_FALSE(d.attr("anything").has_value());
}

TEST(UnitaryDemandRecord, AttrLookupIsExactByBytes) {
    const UnitaryDemand d = with_attrs({{"color", TypedValue::Str("red")},
                                        {"size", TypedValue::Number(3)},
                                        {"", TypedValue::Number(0)},
                                        {"colour", TypedValue::Str("x")}});
    EXPECT_EQ(d.attr("color"), TypedValue::Str("red"));
    EXPECT_EQ(d.attr("size"), TypedValue::Number(3));
    EXPECT_EQ(d.attr(""), TypedValue::Number(0));
    // Case, a shorter prefix and a trailing space each make a different name, so none of these
    // finds "color".
    EXPECT_FALSE(d.attr("Color").has_value());
    EXPECT_FALSE(d.attr("colo").has_value());
    EXPECT_FALSE(d.attr("color ").has_value());
    ASSERT_NE(d.find_attr("colour"), nullptr);
    EXPECT_EQ(*d.find_attr("colour"), TypedValue::Str("x"));
    EXPECT_EQ(d.attrs().size(), 4u);
}

TEST(UnitaryDemandRecord, LaterDuplicateNameWins) {
    const UnitaryDemand d = with_attrs(
        {{"a", TypedValue::Number(1)}, {"b", TypedValue::Number(2)}, {"a", TypedValue::Number(3)}, {"a", TypedValue::Number(4)}});
    // Four entries with two distinct names leave two entries, and "a" keeps its last value, 4.
    EXPECT_EQ(d.attrs().size(), 2u);
    EXPECT_EQ(d.attr("a"), TypedValue::Number(4));
    EXPECT_EQ(d.attr("b"), TypedValue::Number(2));
}

TEST(UnitaryDemandRecord, ReplaceAttrLeavesOriginal) {
    const UnitaryDemand d = with_attrs({{"color", TypedValue::Str("red")}});
    const UnitaryDemand blue = d.replace_attr("color", TypedValue::Str("blue"));
    EXPECT_EQ(blue.attr("color"), TypedValue::Str("blue"));
    EXPECT_EQ(d.attr("color"), TypedValue::Str("red"));
    EXPECT_EQ(blue.quantity(), 2.0);

    const UnitaryDemand added = blue.replace_attr("amount", TypedValue::Number(5));
    EXPECT_EQ(added.attr("amount"), TypedValue::Number(5));
    EXPECT_EQ(added.attr("color"), TypedValue::Str("blue"));
    EXPECT_FALSE(blue.attr("amount").has_value());
    EXPECT_EQ(added.attrs().size(), 2u);
}

TEST(UnitaryDemandRecord, InsertionsKeepLookupsRight) {
    AttributeMap m;
    const char* names[] = {"m", "c", "x", "a", "k", "z", "b", "c"};
    int i = 0;
    // "c" is set first to 1 and again at the end to 7, so eight calls leave seven names and
    // find("c") returns 7.
    for (const char* n : names) m.set(n, TypedValue::Number(i++));
    EXPECT_EQ(m.size(), 7u);
    EXPECT_EQ(*m.find("c"), TypedValue::Number(7));
    EXPECT_EQ(*m.find("m"), TypedValue::Number(0));
    EXPECT_EQ(*m.find("z"), TypedValue::Number(5));
    EXPECT_EQ(m.find("y"), nullptr);
}

}  // namespace
}  // namespace quorrindel
