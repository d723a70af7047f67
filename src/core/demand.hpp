#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datetime.hpp"
#include "core/types.hpp"

namespace quorrindel {

// A demand's attributes: names (compared byte by byte) to values, at most one entry per name.
// Kept as a vector sorted by name: demands carry a handful of attributes, so a binary search
// over contiguous entries beats hashing. The iteration order carries no meaning.
class AttributeMap {
public:
    using Entry = std::pair<std::string, TypedValue>;

    AttributeMap() = default;
    // A later entry replaces an earlier one of the same name, as a dict literal would.
    explicit AttributeMap(std::vector<Entry> entries);
    // Entries already sorted by name, each name once: taken as they are, without sorting.
    static AttributeMap from_sorted_unique(std::vector<Entry> entries) noexcept;

    const TypedValue* find(std::string_view name) const noexcept;
    // Sets `name` to `value`, replacing any earlier value.
    void set(std::string name, TypedValue value);
    // Removes the entry of `name`, if there is one.
    void erase(std::string_view name);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // Same names with equal values (TypedValue equality).
    friend bool operator==(const AttributeMap&, const AttributeMap&) = default;

private:
    static constexpr std::size_t kScanLimit = 8;
    std::vector<Entry>::const_iterator lower_bound(std::string_view name) const noexcept;
    std::vector<Entry> entries_;
};

// One thing to be priced. Immutable once built: "changing" it gives a new demand, so one record
// may be shared read-only between threads.
class UnitaryDemand {
public:
    // date and start_date 1970-01-01 00:00:00, quantity 1.0, no attributes.
    UnitaryDemand() = default;
    UnitaryDemand(BareDateTime date, double quantity, BareDateTime start_date, AttributeMap attrs)
        : date_(date), quantity_(quantity), start_date_(start_date), attrs_(std::move(attrs)) {}

    BareDateTime date() const noexcept { return date_; }
    double quantity() const noexcept { return quantity_; }
    BareDateTime start_date() const noexcept { return start_date_; }
    const AttributeMap& attrs() const noexcept { return attrs_; }

    // The value stored under exactly `name`, as a copy.
    std::optional<TypedValue> attr(std::string_view name) const {
        if (const TypedValue* v = attrs_.find(name)) return *v;
        return std::nullopt;
    }
    // The same lookup without the copy; the pointer lives as long as the demand.
    const TypedValue* find_attr(std::string_view name) const noexcept { return attrs_.find(name); }

    // A new demand with `attr` set to `value`; this one is unchanged.
    UnitaryDemand replace_attr(std::string attr, TypedValue value) const {
        UnitaryDemand copy = *this;
        copy.attrs_.set(std::move(attr), std::move(value));
        return copy;
    }

private:
    BareDateTime date_{};
    double quantity_ = 1.0;
    BareDateTime start_date_{};
    AttributeMap attrs_;
};

// The interface through which the engine reads a demand.
template <class D>
concept PriceDemand = requires(const D& d, std::string_view name) {
    { d.date() } -> std::convertible_to<BareDateTime>;
    { d.quantity() } -> std::convertible_to<double>;
    { d.start_date() } -> std::convertible_to<BareDateTime>;
    { d.attr(name) } -> std::convertible_to<std::optional<TypedValue>>;
    { d.find_attr(name) } -> std::convertible_to<const TypedValue*>;
};

// Demands that can be copied with one attribute set.
template <class D>
concept ReplaceablePriceDemand = PriceDemand<D> && requires(const D& d, std::string name, TypedValue value) {
    { d.replace_attr(std::move(name), std::move(value)) } -> std::convertible_to<D>;
};

static_assert(ReplaceablePriceDemand<UnitaryDemand>);

}  // namespace quorrindel
