/*
 * Tests UnitaryDemand and AttributeMap. A default-built demand has default dates, quantity 1.0 and
 * no attributes. Lookup is by exact bytes, and a repeated name keeps its last value. replace_attr
 * returns a changed copy and leaves the receiver unchanged. Inserts keep find correct. The last
 * test checks that a map of every size from 1 to 21 finds exactly its own names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/demand.hpp"

namespace quorrindel {
namespace {

// Quantity 2.0 differs from the default 1.0, so the replace_attr test can see that the quantity
// was copied over.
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
    // "c" is set first to 1 and last to 7, so eight calls leave seven names and find("c") gives 7.
    for (const char* n : names) m.set(n, TypedValue::Number(i++));
    EXPECT_EQ(m.size(), 7u);
    EXPECT_EQ(*m.find("c"), TypedValue::Number(7));
    EXPECT_EQ(*m.find("m"), TypedValue::Number(0));
    EXPECT_EQ(*m.find("z"), TypedValue::Number(5));
    EXPECT_EQ(m.find("y"), nullptr);
}

// Small maps are scanned and large ones searched: every size across the switch must find each
// name, including names that share a length or a long prefix with another, and nothing else.
TEST(UnitaryDemandRecord, LookupFindsExactNamesAtEverySize) {
    // Two pool names share this 40-byte prefix and differ only in their last byte, and the bare
    // prefix is probed as absent.
    const std::string long_name(40, 'q');
    // All 21 names are distinct, so each value equals the name's pool index. "a\0b" is built with
    // an explicit length of 3, so the NUL stays inside the name and a lookup that stopped at NUL
    // would confuse it with "a".
    const std::vector<std::string> pool = {
        "ab", "ba", "aa", "",  "abc", "abd", "xbc", long_name + "1", long_name + "2", std::string("a\0b", 3), "a",
        "zz", "b",  "ac", "bb", "ca", "cb",  "weight", "height", "region", "regiom",
    };
    // The map grows by one pool name per round, from 1 to 21 entries, so both the scanned and the
    // searched sizes are exercised.
    for (std::size_t size = 1; size <= pool.size(); ++size) {
        std::vector<AttributeMap::Entry> entries;
        for (std::size_t i = 0; i < size; ++i) entries.emplace_back(pool[i], TypedValue::Number(double(i)));
        const AttributeMap m(std::move(entries));
        SCOPED_TRACE(size);
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const TypedValue* v = m.find(pool[i]);
            // Names placed in this map must be found with their own index; pool names beyond size
            // must be absent.
            if (i < size) {
                ASSERT_NE(v, nullptr) << pool[i];
                EXPECT_EQ(*v, TypedValue::Number(double(i))) << pool[i];
            } else {
                EXPECT_EQ(v, nullptr) << pool[i];
            }
        }
        // Each probe is close to a present name: "abe" next to "abc" and "abd", the 40-byte
        // prefix, "A" against "a", "regio" as a prefix of "region", and a lone NUL byte against ""
        // and "a\0b".
        for (const std::string& absent : {std::string("abe"), long_name + "3", long_name, std::string("A"),
                                           std::string("regio"), std::string(1, '\0')}) {
            EXPECT_EQ(m.find(absent), nullptr) << absent;
        }
    }
}

}  // namespace
}  // namespace quorrindel
