#include "core/demand.hpp"

#include <algorithm>

namespace quorrindel {

AttributeMap::AttributeMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
    // Names have a strict, transitive byte order, so sorting them is sound (the values are never
    // compared). Stable, so the last of equal names is the one kept.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& l, const Entry& r) { return l.first < r.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const bool superseded = i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first;
        if (superseded) continue;
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
}

AttributeMap AttributeMap::from_sorted_unique(std::vector<Entry> entries) noexcept {
    AttributeMap map;
    map.entries_ = std::move(entries);
    return map;
}

std::vector<AttributeMap::Entry>::const_iterator AttributeMap::lower_bound(std::string_view name) const noexcept {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return std::string_view(e.first) < n; });
}

const TypedValue* AttributeMap::find(std::string_view name) const noexcept {
    // A handful of entries: a scan that compares lengths before bytes, where a binary search
    // orders several names byte by byte.
    if (entries_.size() <= kScanLimit) {
        for (const Entry& e : entries_) {
            if (same_bytes(e.first, name)) return &e.second;
        }
        return nullptr;
    }
    const auto it = lower_bound(name);
    if (it != entries_.end() && it->first == name) return &it->second;
    return nullptr;
}

void AttributeMap::set(std::string name, TypedValue value) {
    const auto it = lower_bound(name);
    if (it != entries_.end() && it->first == name) {
        entries_[static_cast<std::size_t>(it - entries_.begin())].second = std::move(value);
        return;
    }
    entries_.insert(it, Entry{std::move(name), std::move(value)});
}

void AttributeMap::erase(std::string_view name) {
    const auto it = lower_bound(name);
    if (it != entries_.end() && it->first == name) entries_.erase(it);
}

}  // namespace quorrindel
