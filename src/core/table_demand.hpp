#pragma once

// Deriving a table's demands from its seed: each combination of domain values applies the samples
// of its chosen values to a copy of the seed.
//
//   build_demand / apply_sample   one demand, step by step (the rules in their plainest form)
//   DemandDeriver                 the same for every row of one table, with everything that does not
//                                 depend on the row worked out once (used by table generation)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/datetime.hpp"
#include "core/demand.hpp"
#include "core/table_attrs.hpp"
#include "core/types.hpp"

namespace quorrindel {

// A demand field that a sample sets and must fit.
enum class SampleField : std::uint8_t { Date, Quantity, StartDate };

// A chosen sample that does not fit the field its attribute sets.
struct InvalidSample {
    SampleField field;
    std::optional<TypedValue> sample;

    // "Invalid sample {debug text of the sample} for attribute '{date|quantity|start_date}'"
    std::string message() const;
};

// Applies one attribute's chosen sample to the demand under construction:
//   demand-owned "date"            a date-time sets the date; anything else does not fit
//   request-owned "quantity"       a number sets the quantity; anything else does not fit
//   commodity-owned "start_date"   a date-time sets the start date, no value clears it; else no fit
//   commodity-owned, other names   a value sets that attribute, no value removes it
//   anything else                  nothing; the sample is not looked at
// Names compare exactly. A start date left absent falls back to the final date (see build_demand).
std::optional<InvalidSample> apply_sample(const AttrSpec& attr, const std::optional<TypedValue>& sample,
                                          BareDateTime& date, double& quantity,
                                          std::optional<BareDateTime>& start_date, AttributeMap& attrs);

// The demand of one combination (`indices`, a domain position per attribute of `attrs`): the seed with
// the chosen samples applied in attribute order, or the first sample that does not fit.
std::variant<UnitaryDemand, InvalidSample> build_demand(BareDateTime date, double quantity, BareDateTime start_date,
                                                        const AttributeMap& seed_attrs,
                                                        const std::vector<AttrSpec>& attrs,
                                                        std::span<const std::uint32_t> indices);

// The demands of one table. Since the last attribute that sets a field decides it whatever the
// earlier ones chose, the deriver knows once which attribute decides the date, the quantity, the
// start date and each attribute of the map; a row then copies each value once, without comparing
// names. Owns its copies of the seed and the attributes; safe to share between threads once built.
class DemandDeriver {
public:
    DemandDeriver(UnitaryDemand seed, std::vector<AttrSpec> attrs);

    const UnitaryDemand& seed() const noexcept { return seed_; }
    const std::vector<AttrSpec>& attrs() const noexcept { return attrs_; }

    // The first sample of `row` (a domain position per attribute) that does not fit, in attribute
    // order. Cheap: it looks only at attributes that have such samples.
    std::optional<InvalidSample> check(std::span<const std::uint32_t> row) const;
    // False when no row can fail `check`.
    bool can_misfit() const noexcept { return !fallible_.empty(); }
    // The demand of a row that `check` accepted; equal to what build_demand gives.
    UnitaryDemand derive(std::span<const std::uint32_t> row) const;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // One attribute of the derived demands: the union of the seed's names and of the names that
    // commodity-owned attributes set, in the map's order.
    struct Slot {
        std::string name;
        std::size_t seed_entry;  // position in the seed's map, or kNone
        std::size_t decider;     // the last attribute that sets or removes it, or kNone
    };

    const std::optional<TypedValue>& sample(std::size_t attr, std::span<const std::uint32_t> row) const noexcept {
        return attrs_[attr].domains[row[attr]].sample;
    }

    UnitaryDemand seed_;
    std::vector<AttrSpec> attrs_;
    std::size_t date_decider_ = kNone;
    std::size_t quantity_decider_ = kNone;
    std::size_t start_date_decider_ = kNone;
    std::vector<Slot> slots_;
    // Attributes with samples that cannot fit, ascending, and for each the flag of every domain value.
    struct Fallible {
        std::size_t attr;
        SampleField field;
        std::vector<bool> misfits;
    };
    std::vector<Fallible> fallible_;
};

}  // namespace quorrindel
