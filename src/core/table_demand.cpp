/*
 * Derives demands from a seed demand and one domain position per attribute. Each attribute's
 * sample sets the date, the quantity, the start date, an attribute-map entry or nothing, as
 * target_of decides from owner and name. build_demand applies samples in attribute order and stops
 * at the first one refused. DemandDeriver splits that work for repeated rows: its constructor
 * records which attribute decides each field and which positions hold refused samples, check
 * reports a row's first refused sample, and derive assembles the demand for rows check accepts.
 */
#include "core/table_demand.hpp"

#include <map>
#include <utility>

#include "core/fault.hpp"

namespace quorrindel {

namespace {

// What an attribute's samples set, by its owner and name; decided once per attribute.
enum class Target : std::uint8_t { Nothing, Date, Quantity, StartDate, MapEntry };

// Every commodity attribute other than start_date becomes a map entry, while demand and request
// attributes with other names set nothing.
Target target_of(const AttrSpec& attr) noexcept {
    switch (attr.owner) {
        case AttrOwner::Demand: return attr.name == "date" ? Target::Date : Target::Nothing;
        case AttrOwner::Request: return attr.name == "quantity" ? Target::Quantity : Target::Nothing;
        case AttrOwner::Commodity: return attr.name == "start_date" ? Target::StartDate : Target::MapEntry;
    }
    return Target::Nothing;
}

bool is_kind(const std::optional<TypedValue>& sample, TypedValue::Kind kind) noexcept {
    return sample && sample->kind() == kind;
}

// A date or quantity needs a present sample of the right kind, and a start date may be absent,
// which clears it. The other targets accept anything.
bool fits(Target target, const std::optional<TypedValue>& sample) noexcept {
    switch (target) {
        case Target::Date: return is_kind(sample, TypedValue::Kind::DateTime);
        case Target::Quantity: return is_kind(sample, TypedValue::Kind::Number);
        case Target::StartDate: return !sample || sample->kind() == TypedValue::Kind::DateTime;
        case Target::Nothing:
        case Target::MapEntry: return true;
    }
    return true;
}

// Only the targets that can refuse a sample have a field.
SampleField field_of(Target target) noexcept {
    switch (target) {
        case Target::Quantity: return SampleField::Quantity;
        case Target::StartDate: return SampleField::StartDate;
        // Nothing and MapEntry never refuse a sample, so the field they get here is never
        // reported.
        default: return SampleField::Date;
    }
}

std::string_view field_name(SampleField field) noexcept {
    switch (field) {
        case SampleField::Date: return "date";
        case SampleField::Quantity: return "quantity";
        case SampleField::StartDate: return "start_date";
    }
    return {};
}

}  // namespace

std::string InvalidSample::message() const {
    return "Invalid sample " + debug_text(sample) + " for attribute '" + std::string(field_name(field)) + "'";
}

std::optional<InvalidSample> apply_sample(const AttrSpec& attr, const std::optional<TypedValue>& sample,
                                          BareDateTime& date, double& quantity,
                                          std::optional<BareDateTime>& start_date, AttributeMap& attrs) {
    const Target target = target_of(attr);
    // Past fits, Date and Quantity samples are known to be present and of the right kind, so the
    // switch reads them directly.
    if (!fits(target, sample)) return InvalidSample{field_of(target), sample};
    switch (target) {
        case Target::Date: date = sample->datetime(); break;
        case Target::Quantity: quantity = sample->number(); break;
        case Target::StartDate:
            // An absent sample clears the start date, even one an earlier attribute set.
            start_date = sample ? std::optional(sample->datetime()) : std::nullopt;
            break;
        case Target::MapEntry:
            // An absent sample erases the entry, whether the seed or an earlier attribute put it
            // there.
            if (sample) {
                attrs.set(attr.name, *sample);
            } else {
                attrs.erase(attr.name);
            }
            break;
        case Target::Nothing: break;
    }
    return std::nullopt;
}

std::variant<UnitaryDemand, InvalidSample> build_demand(BareDateTime date, double quantity, BareDateTime start_date,
                                                        const AttributeMap& seed_attrs,
                                                        const std::vector<AttrSpec>& attrs,
                                                        std::span<const std::uint32_t> indices) {
    if (indices.size() != attrs.size()) fault("a combination does not have one domain position per attribute");
    std::optional<BareDateTime> working_start = start_date;
    AttributeMap working_attrs = seed_attrs;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        const auto& sample = attrs[i].domains.at(indices[i]).sample;
        if (auto error = apply_sample(attrs[i], sample, date, quantity, working_start, working_attrs)) {
            return *std::move(error);
        }
    }
    // Falls back to the final date, so a date set by any attribute, before or after, counts.
    return UnitaryDemand(date, quantity, working_start.value_or(date), std::move(working_attrs));
}

DemandDeriver::DemandDeriver(UnitaryDemand seed, std::vector<AttrSpec> attrs)
    : seed_(std::move(seed)), attrs_(std::move(attrs)) {
    std::map<std::string, Slot> slots;  // ordered as the attribute map orders its names
    std::size_t seed_entry = 0;
    // Seed entries come first, numbered in the seed map's order, so derive can copy them by
    // position.
    for (const auto& entry : seed_.attrs()) slots.emplace(entry.first, Slot{entry.first, seed_entry++, kNone});

    for (std::size_t a = 0; a < attrs_.size(); ++a) {
        const AttrSpec& attr = attrs_[a];
        const Target target = target_of(attr);
        switch (target) {
            case Target::Date: date_decider_ = a; break;
            case Target::Quantity: quantity_decider_ = a; break;
            case Target::StartDate: start_date_decider_ = a; break;
            case Target::MapEntry:
                // When several attributes target one field, the last one decides, matching
                // build_demand, where it is applied last.
                slots.try_emplace(attr.name, Slot{attr.name, kNone, kNone}).first->second.decider = a;
                break;
            case Target::Nothing: break;
        }
        // One flag per domain position whose sample this target refuses; attributes with no flags
        // set are never checked per row.
        std::vector<bool> misfits(attr.domains.size());
        bool any = false;
        for (std::size_t p = 0; p < attr.domains.size(); ++p) {
            misfits[p] = !fits(target, attr.domains[p].sample);
            any = any || misfits[p];
        }
        if (any) fallible_.push_back(Fallible{a, field_of(target), std::move(misfits)});
    }
    // Moving slots out of the map keeps names sorted and unique, as derive then hands them to
    // from_sorted_unique.
    slots_.reserve(slots.size());
    for (auto& [name, slot] : slots) slots_.push_back(std::move(slot));
}

std::optional<InvalidSample> DemandDeriver::check(std::span<const std::uint32_t> row) const {
    for (const Fallible& f : fallible_) {
        // fallible_ follows attribute order, so the sample reported is the one build_demand would
        // fail on first.
        if (f.misfits[row[f.attr]]) return InvalidSample{f.field, sample(f.attr, row)};
    }
    return std::nullopt;
}

UnitaryDemand DemandDeriver::derive(std::span<const std::uint32_t> row) const {
    // Without a decider the seed's value stays. With one, the sample is read unchecked, so check
    // must have accepted the row.
    const BareDateTime date = date_decider_ == kNone ? seed_.date() : sample(date_decider_, row)->datetime();
    const double quantity = quantity_decider_ == kNone ? seed_.quantity() : sample(quantity_decider_, row)->number();
    BareDateTime start_date = seed_.start_date();
    if (start_date_decider_ != kNone) {
        const auto& chosen = sample(start_date_decider_, row);
        // An absent sample falls back to this row's date, as build_demand's value_or does.
        start_date = chosen ? chosen->datetime() : date;
    }
    std::vector<AttributeMap::Entry> entries;
    entries.reserve(slots_.size());
    const auto seed_entries = seed_.attrs().begin();
    for (const Slot& slot : slots_) {
        if (slot.decider == kNone) {
            entries.push_back(seed_entries[static_cast<std::ptrdiff_t>(slot.seed_entry)]);
        } else if (const auto& chosen = sample(slot.decider, row)) {
            entries.emplace_back(slot.name, *chosen);
        }
    }
    return UnitaryDemand(date, quantity, start_date, AttributeMap::from_sorted_unique(std::move(entries)));
}

}  // namespace quorrindel
