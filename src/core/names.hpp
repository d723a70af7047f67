#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorrindel {

// Small integer ids for variable names, assigned by a registry when a procedure is added, so
// that running a program compares ids instead of hashing texts.
using NameId = std::uint32_t;
inline constexpr NameId kUnresolvedName = std::numeric_limits<NameId>::max();

class NameTable {
public:
    NameTable() = default;
    NameTable(const NameTable& other);
    NameTable& operator=(const NameTable& other);
    NameTable(NameTable&&) noexcept = default;
    NameTable& operator=(NameTable&&) noexcept = default;

    // The id of `name`, adding it when new. Ids are dense: 0, 1, 2, ... in order of first use.
    NameId intern(std::string_view name);
    std::optional<NameId> find(std::string_view name) const noexcept;
    std::string_view text(NameId id) const noexcept { return texts_[id]; }
    std::size_t size() const noexcept { return texts_.size(); }

private:
    std::deque<std::string> texts_;  // a deque keeps every text in place as it grows
    std::unordered_map<std::string_view, NameId> ids_;  // views into texts_
};

// A variable name as written, with its id once the procedure holding it is stored in a registry.
struct VariableName {
    std::string text;
    NameId id = kUnresolvedName;

    VariableName() = default;
    VariableName(std::string t) : text(std::move(t)) {}  // NOLINT: implicit from text on purpose
    VariableName(const char* t) : text(t) {}             // NOLINT

    void resolve(NameTable& names) { id = names.intern(text); }
};

// Variables set over (or defaulting under) an environment: each name at most once, a later
// assignment replacing an earlier one. The order carries no meaning.
class VariableMap {
public:
    struct Entry {
        VariableName name;
        double value;
    };

    VariableMap() = default;
    explicit VariableMap(const std::vector<std::pair<std::string, double>>& assignments);

    const double* find(std::string_view name) const noexcept;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    void resolve(NameTable& names) {
        for (Entry& e : entries_) e.name.resolve(names);
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace quorrindel
