/*
 * Interns variable names as dense integer ids and gathers name-value assignments. NameTable owns
 * each text once and keys its id map by views into those texts, and VariableMap keeps one entry
 * per name until resolved against a table.
 */
#include "core/names.hpp"

#include <stdexcept>

namespace quorrindel {

NameTable::NameTable(const NameTable& other) {
    // Interning again builds ids_ from views into this table's own texts, and the ids come out the
    // same because texts are visited in id order.
    for (const std::string& t : other.texts_) intern(t);
}

NameTable& NameTable::operator=(const NameTable& other) {
    if (this != &other) {
        NameTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NameId NameTable::intern(std::string_view name) {
    if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
    // The value kUnresolvedName itself is never handed out as an id.
    if (texts_.size() >= kUnresolvedName) throw std::length_error("too many variable names");
    const auto id = static_cast<NameId>(texts_.size());
    texts_.emplace_back(name);
    try {
        ids_.emplace(texts_.back(), id);
    } catch (...) {
        // Undoing the append keeps texts_ and ids_ the same size, so ids stay dense.
        texts_.pop_back();
        throw;
    }
    return id;
}

std::optional<NameId> NameTable::find(std::string_view name) const noexcept {
    if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
    return std::nullopt;
}

VariableMap::VariableMap(const std::vector<std::pair<std::string, double>>& assignments) {
    entries_.reserve(assignments.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(assignments.size());
    // The views point into `assignments`, which outlives the loop.
    for (const auto& [name, value] : assignments) {
        const auto [it, added] = seen.emplace(name, entries_.size());
        if (added) {
            entries_.push_back(Entry{VariableName(name), value});
        } else {
            entries_[it->second].value = value;
        }
    }
}

const double* VariableMap::find(std::string_view name) const noexcept {
    for (const Entry& e : entries_) {
        if (e.name.text == name) return &e.value;
    }
    return nullptr;
}

}  // namespace quorrindel
