/*
 * Tests build_demand and DemandDeriver, which must agree on every input. build_demand takes a
 * seed's date, quantity, start date and attribute map, plus one domain index per AttrSpec, and
 * returns either a new UnitaryDemand or an InvalidSample. The fixed tests use single-domain
 * attributes with index 0, so each attribute applies exactly its one sample. They pin which owner
 * and name set which field, the exact error text, that later attributes override earlier ones, and
 * that the seed is only read. The random test walks every row an Odometer yields and checks
 * DemandDeriver's check and derive against build_demand row by row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "case_names.hpp"
#include "core/odometer.hpp"
#include "core/table_demand.hpp"

namespace quorrindel {
namespace {

using Sample = std::optional<TypedValue>;

// Dereferences from_civil's result unchecked, so every caller passes a real calendar date. The
// random code keeps days within 1 to 28, which is valid in every month.
BareDateTime at(int year, unsigned month, unsigned day) {
    return *BareDateTime::from_civil(CivilDateTime{.year = year, .month = month, .day = day});
}

// The seed date and start date differ, so a test can tell which one a fallback copied.
const BareDateTime kSeedDate = at(2024, 1, 1);
const BareDateTime kSeedStart = at(2024, 2, 1);

// The seed every fixed test derives from: quantity 2 and two map entries, color and size, which
// Commodity attributes may replace or remove.
UnitaryDemand seed() {
    return UnitaryDemand(kSeedDate, 2.0, kSeedStart,
                         AttributeMap({{"color", TypedValue::Str("red")}, {"size", TypedValue::Number(3)}}));
}

// An attribute whose only domain value (included) has `sample`.
AttrSpec single(AttrOwner owner, std::string name, Sample sample) {
    return AttrSpec{owner, std::move(name), {DomainSpec{true, std::move(sample)}}};
}

// Passes index 0 for every attribute, which picks the single domain that each attribute built by
// single() has.
std::variant<UnitaryDemand, InvalidSample> derive(const std::vector<AttrSpec>& attrs) {
    const UnitaryDemand s = seed();
    return build_demand(s.date(), s.quantity(), s.start_date(), s.attrs(), attrs,
                        std::vector<std::uint32_t>(attrs.size(), 0));
}

UnitaryDemand derived(const std::vector<AttrSpec>& attrs) {
    auto result = derive(attrs);
    // ADD_FAILURE records the unexpected error and lets the test continue. The std::get below then
    // throws bad_variant_access, which gtest reports as an exception in the test.
    if (auto* error = std::get_if<InvalidSample>(&result)) ADD_FAILURE() << error->message();
    return std::get<UnitaryDemand>(result);
}

std::string error_of(const std::vector<AttrSpec>& attrs) {
    auto result = derive(attrs);
    if (auto* error = std::get_if<InvalidSample>(&result)) return error->message();
    // A plain text sentinel, so a case that expected an error fails with a readable mismatch
    // instead of an exception.
    return "no error";
}

// ---- the sample rules, one attribute at a time ----

struct MisfitCase {
    const char* name;
    AttrOwner owner;
    const char* attribute;
    Sample sample;
    const char* message;
    // A failure shows the case's name, not the struct's bytes.
    friend void PrintTo(const MisfitCase& c, std::ostream* out) { *out << c.name; }
};

class MisfittingSamples : public testing::TestWithParam<MisfitCase> {};

// Each misfit is one attribute whose sample has the wrong kind for the field it sets. The message
// quotes the sample in its debug text and names the attribute.
TEST_P(MisfittingSamples, QuoteTheSampleAndTheField) {
    const auto& c = GetParam();
    EXPECT_EQ(error_of({single(c.owner, c.attribute, c.sample)}), c.message);
}

// Demand date and Commodity start_date accept only a DateTime sample, and Request quantity only a
// Number. An absent sample is refused for date and quantity, while an absent start_date is allowed
// and falls back as tested below.
INSTANTIATE_TEST_SUITE_P(
    Messages, MisfittingSamples,
    testing::Values(
        MisfitCase{"DateSampleAbsent", AttrOwner::Demand, "date", std::nullopt,
                   "Invalid sample None for attribute 'date'"},
        MisfitCase{"DateSampleNumber", AttrOwner::Demand, "date", TypedValue::Number(1),
                   "Invalid sample Some(Number(Totalized { item: 1.0 })) for attribute 'date'"},
        MisfitCase{"QuantitySampleAbsent", AttrOwner::Request, "quantity", std::nullopt,
                   "Invalid sample None for attribute 'quantity'"},
        MisfitCase{"QuantitySampleString", AttrOwner::Request, "quantity", TypedValue::Str("x"),
                   "Invalid sample Some(Str(\"x\")) for attribute 'quantity'"},
        MisfitCase{"QuantitySampleDateTime", AttrOwner::Request, "quantity", TypedValue::DateTime(BareDateTime{}),
                   "Invalid sample Some(DateTime(BareDateTime { value: 1970-01-01 0:00:00.0 })) for attribute "
                   "'quantity'"},
        MisfitCase{"StartDateSampleNumber", AttrOwner::Commodity, "start_date", TypedValue::Number(0.00001),
                   "Invalid sample Some(Number(Totalized { item: 1e-5 })) for attribute 'start_date'"},
        MisfitCase{"StartDateSampleReference", AttrOwner::Commodity, "start_date",
                   TypedValue::Reference({"product", 7}),
                   "Invalid sample Some(Reference(ExternalObject { name: \"product\", id: 7 })) for attribute "
                   "'start_date'"}),
    test_support::CaseName());

// With no attributes, the result copies every seed field and the seed's map unchanged.
TEST(BuildDemand, NoAttributesGiveTheSeed) {
    const UnitaryDemand d = derived({});
    EXPECT_EQ(d.date(), kSeedDate);
    EXPECT_EQ(d.quantity(), 2.0);
    EXPECT_EQ(d.start_date(), kSeedStart);
    EXPECT_EQ(d.attrs(), seed().attrs());
}

// Each field is set only by its owner and name pair. None of them touches the attribute map,
// including Commodity's start_date.
TEST(BuildDemand, FieldsSetByTheirOwners) {
    const UnitaryDemand d = derived({single(AttrOwner::Demand, "date", TypedValue::DateTime(at(2025, 5, 5))),
                                     single(AttrOwner::Request, "quantity", TypedValue::Number(7)),
                                     single(AttrOwner::Commodity, "start_date", TypedValue::DateTime(at(2026, 6, 6)))});
    EXPECT_EQ(d.date(), at(2025, 5, 5));
    EXPECT_EQ(d.quantity(), 7.0);
    EXPECT_EQ(d.start_date(), at(2026, 6, 6));
    EXPECT_EQ(d.attrs(), seed().attrs());
}

TEST(BuildDemand, AbsentStartDateFallsBackToTheFinalDate) {
    // The date is set by an attribute after the start date's.
    const UnitaryDemand d = derived({single(AttrOwner::Commodity, "start_date", std::nullopt),
                                     single(AttrOwner::Demand, "date", TypedValue::DateTime(at(2025, 5, 5)))});
    EXPECT_EQ(d.date(), at(2025, 5, 5));
    // The absent start_date takes the demand date as it stands after all attributes, here the 2025
    // date set later, not the seed date.
    EXPECT_EQ(d.start_date(), at(2025, 5, 5));
    // On its own it falls back to the seed's date, not the seed's own start date.
    EXPECT_EQ(derived({single(AttrOwner::Commodity, "start_date", std::nullopt)}).start_date(), kSeedDate);
}

// Owner and name must both match: Demand sets only date, Request sets only quantity, and names
// compare case-sensitively. So these attributes change nothing, and their mismatched samples raise
// no error.
TEST(BuildDemand, OtherNamesAndOwnersHaveNoEffectAndNeverFail) {
    const UnitaryDemand d = derived({single(AttrOwner::Demand, "quantity", std::nullopt),
                                     single(AttrOwner::Demand, "color", TypedValue::Number(1)),
                                     single(AttrOwner::Request, "date", TypedValue::Str("x")),
                                     single(AttrOwner::Request, "Quantity", std::nullopt),
                                     single(AttrOwner::Demand, "Date", std::nullopt)});
    EXPECT_EQ(d.date(), kSeedDate);
    EXPECT_EQ(d.quantity(), 2.0);
    EXPECT_EQ(d.start_date(), kSeedStart);
    EXPECT_EQ(d.attrs(), seed().attrs());
}

// A Commodity attribute named anything but start_date edits the map. A sample sets the entry, an
// absent sample removes it, and removing a key that is not there does nothing. The names date and
// quantity become plain entries without touching those fields.
TEST(BuildDemand, CommodityAttributesSetAndRemoveMapEntries) {
    const UnitaryDemand d = derived({single(AttrOwner::Commodity, "color", std::nullopt),
                                     single(AttrOwner::Commodity, "absent", std::nullopt),
                                     single(AttrOwner::Commodity, "size", TypedValue::Str("L")),
                                     single(AttrOwner::Commodity, "date", TypedValue::Number(5)),
                                     single(AttrOwner::Commodity, "quantity", std::nullopt)});
    EXPECT_EQ(d.attrs(), AttributeMap({{"size", TypedValue::Str("L")}, {"date", TypedValue::Number(5)}}));
    EXPECT_EQ(d.date(), kSeedDate);
    EXPECT_EQ(d.quantity(), 2.0);
}

// Attributes apply in list order, so the last one for a key or field decides: color is set then
// removed, tag is removed then set, and quantity goes from 5 to 6.
TEST(BuildDemand, LaterAttributeWins) {
    const UnitaryDemand d = derived({single(AttrOwner::Commodity, "color", TypedValue::Str("blue")),
                                     single(AttrOwner::Commodity, "color", std::nullopt),
                                     single(AttrOwner::Commodity, "tag", std::nullopt),
                                     single(AttrOwner::Commodity, "tag", TypedValue::Number(1)),
                                     single(AttrOwner::Request, "quantity", TypedValue::Number(5)),
                                     single(AttrOwner::Request, "quantity", TypedValue::Number(6))});
    EXPECT_EQ(d.attrs(), AttributeMap({{"size", TypedValue::Number(3)}, {"tag", TypedValue::Number(1)}}));
    EXPECT_EQ(d.quantity(), 6.0);
}

// Validation stops at the first misfit in attribute order, so the quantity error hides the later
// date error.
TEST(BuildDemand, FirstMisfitInAttributeOrderIsReported) {
    EXPECT_EQ(error_of({single(AttrOwner::Request, "quantity", std::nullopt),
                        single(AttrOwner::Demand, "date", std::nullopt)}),
              "Invalid sample None for attribute 'quantity'");
    // A later attribute setting the same field does not excuse an earlier misfit.
    EXPECT_EQ(error_of({single(AttrOwner::Demand, "date", TypedValue::Number(2)),
                        single(AttrOwner::Demand, "date", TypedValue::DateTime(at(2025, 1, 1)))}),
              "Invalid sample Some(Number(Totalized { item: 2.0 })) for attribute 'date'");
}

// The result drops color and keeps 1 entry, while the seed's own map still has 2.
TEST(BuildDemand, SeedIsOnlyRead) {
    const UnitaryDemand s = seed();
    const std::vector<AttrSpec> attrs{single(AttrOwner::Commodity, "color", std::nullopt)};
    const auto result = build_demand(s.date(), s.quantity(), s.start_date(), s.attrs(), attrs, std::vector<std::uint32_t>{0});
    EXPECT_EQ(std::get<UnitaryDemand>(result).attrs().size(), 1u);
    EXPECT_EQ(s.attrs().size(), 2u);
}

// ---- the deriver against build_demand, on random products ----

Sample random_sample(std::mt19937& rng) {
    // Seven branches cover each TypedValue kind plus absence. Cases 5 and 6 both reach the
    // default, so DateTime comes up twice as often as any other outcome.
    switch (rng() % 7) {
        case 0: return std::nullopt;
        case 1: return TypedValue::Number(static_cast<double>(rng() % 5));
        case 2: return TypedValue::Str(std::string(1, static_cast<char>('a' + rng() % 3)));
        case 3: return TypedValue::Duration(BareTimeDelta{SignedDuration{static_cast<std::int64_t>(rng() % 100), 0}});
        case 4: return TypedValue::Reference({"p", rng() % 3});
        default: return TypedValue::DateTime(at(2020 + static_cast<int>(rng() % 5), 1 + rng() % 12, 1 + rng() % 28));
    }
}

std::vector<AttrSpec> random_attrs(std::mt19937& rng) {
    // Names mix the three field names, the map's color and size, an empty name and a wrong-case
    // Date, so both matching and non-matching paths occur.
    static const char* const kNames[] = {"date", "quantity", "start_date", "color", "size", "", "Date"};
    // Each product gets 0 to 5 attributes with 0 to 3 domains each. A domain is included three
    // times in four.
    std::vector<AttrSpec> attrs(rng() % 6);
    for (AttrSpec& a : attrs) {
        a.owner = static_cast<AttrOwner>(rng() % 3);
        a.name = kNames[rng() % std::size(kNames)];
        a.domains.resize(rng() % 4);
        for (DomainSpec& d : a.domains) {
            d.included = rng() % 4 != 0;
            d.sample = random_sample(rng);
        }
    }
    return attrs;
}

TEST(DemandDeriver, AgreesWithBuildDemandOnRandomProducts) {
    // A fixed seed makes the 3000 products, and so any failure, the same on every run.
    std::mt19937 rng(20240612);
    std::size_t rows = 0, misfits = 0;
    for (int product = 0; product < 3000; ++product) {
        std::vector<AttributeMap::Entry> seed_entries;
        for (const char* name : {"color", "size", "date", "z"}) {
            // Map entries need a value, so an absent sample is replaced by Number(0).
            if (rng() % 2 != 0) seed_entries.emplace_back(name, random_sample(rng).value_or(TypedValue::Number(0)));
        }
        const UnitaryDemand s(at(2024, 1, 1 + rng() % 28), static_cast<double>(rng() % 9), at(2024, 3, 1),
                              AttributeMap(std::move(seed_entries)));
        const std::vector<AttrSpec> attrs = random_attrs(rng);
        // The deriver is built once from the seed and the attributes, then each odometer row is
        // handed to it and to build_demand alike.
        const DemandDeriver deriver(s, attrs);
        Odometer odometer(attrs);
        while (auto row = odometer.next()) {
            ++rows;
            const auto expected = build_demand(s.date(), s.quantity(), s.start_date(), s.attrs(), attrs, *row);
            const auto error = deriver.check(*row);
            // When build_demand refuses a row, check must report the same message, and derive is
            // not called for that row.
            if (const auto* invalid = std::get_if<InvalidSample>(&expected)) {
                ++misfits;
                ASSERT_TRUE(error.has_value());
                EXPECT_EQ(error->message(), invalid->message());
                continue;
            }
            // The streamed message is built only when the assertion fails, which is when error
            // holds a value, so the dereference there is guarded.
            ASSERT_FALSE(error.has_value()) << error->message();
            const UnitaryDemand& want = std::get<UnitaryDemand>(expected);
            const UnitaryDemand got = deriver.derive(*row);
            EXPECT_EQ(got.date(), want.date());
            EXPECT_EQ(got.quantity(), want.quantity());
            EXPECT_EQ(got.start_date(), want.start_date());
            EXPECT_EQ(got.attrs(), want.attrs());
        }
    }
    // The random products reach both outcomes often.
    EXPECT_GT(rows, 2000u);
    // These floors guard the generator: if a change to the random distributions stopped producing
    // misfits or valid rows, the comparison above would check nothing.
    EXPECT_GT(misfits, 200u);
    EXPECT_GT(rows - misfits, 1000u);
}

}  // namespace
}  // namespace quorrindel
