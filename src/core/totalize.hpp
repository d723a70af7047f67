#pragma once

#include <compare>

namespace quorrindel {

// Float comparison that is always defined: unordered pairs (either side NaN) compare equal,
// and -0.0 equals 0.0. The resulting order is NOT transitive where NaN takes part
// (1 == NaN == 2 but 1 < 2), so it must never serve as the comparator of std::sort,
// std::map or any ordered container.
inline std::weak_ordering totalized_cmp(double l, double r) noexcept {
    if (l < r) return std::weak_ordering::less;
    if (l > r) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

inline bool totalized_eq(double l, double r) noexcept { return totalized_cmp(l, r) == 0; }

// A number whose equality and order are always defined (see totalized_cmp). Only relational
// operators are deliberately absent: compare with cmp() where an order is needed.
template <class T>
struct Totalized {
    T item{};

    static constexpr Totalized from(T value) noexcept { return Totalized{value}; }
    constexpr T into() const noexcept { return item; }

    friend bool operator==(const Totalized& l, const Totalized& r) noexcept {
        return totalized_eq(l.item, r.item);
    }
    friend std::weak_ordering cmp(const Totalized& l, const Totalized& r) noexcept {
        return totalized_cmp(l.item, r.item);
    }
};

}  // namespace quorrindel
