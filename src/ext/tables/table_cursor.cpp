/*
 * Turns one product's spec and a seed demand into rows of domain positions and prices them. The
 * constructor drops the table attributes, builds the deriver and odometer over the attributes that
 * remain, and caches a Python int for each included domain position. take fills a flat positions
 * buffer with width entries per row, and check_samples, demand_maker and index_list each read row
 * i as the slice starting at i times width. The function returned by demand_maker captures this
 * cursor and the rows' buffer, so both must outlive the pricing.
 */
#include "ext/tables/table_cursor.hpp"

#include <span>
#include <utility>

#include "ext/tables/python_builders.hpp"

namespace quorrindel::ext {

namespace {

// The product's attributes without its table attributes (a position listed twice is left out once).
std::vector<AttrSpec> enumerated_attrs(const ProductSpec& product) {
    // Flags are used rather than erasing by index, so duplicate or unordered table_attrs need no
    // sorting; add_product has already range-checked every index.
    std::vector<bool> is_table_attr(product.attrs.size(), false);
    for (std::size_t index : product.table_attrs) is_table_attr[index] = true;
    std::vector<AttrSpec> attrs;
    for (std::size_t i = 0; i < product.attrs.size(); ++i) {
        if (!is_table_attr[i]) attrs.push_back(product.attrs[i]);
    }
    return attrs;
}

}  // namespace

TableCursor::TableCursor(const ProductSpec& product, const UnitaryDemand& seed)
    : program_(product.program), deriver_(seed, enumerated_attrs(product)), odometer_(deriver_.attrs()) {
    position_ints_.reserve(deriver_.attrs().size());
    for (const AttrSpec& attr : deriver_.attrs()) {
        std::vector<Ref> ints(attr.domains.size());
        for (std::size_t p = 0; p < attr.domains.size(); ++p) {
            // Made once here so that each row's index list reuses these ints instead of allocating
            // a new one per cell.
            if (attr.domains[p].included) ints[p] = check(PyLong_FromSize_t(p));
        }
        position_ints_.push_back(std::move(ints));
    }
}

TableRows TableCursor::take(std::size_t limit) {
    TableRows rows;
    while (rows.count < limit && odometer_.next_into(rows.positions)) ++rows.count;
    return rows;
}

void TableCursor::check_samples(const TableRows& rows) const {
    if (!deriver_.can_misfit()) return;
    const std::size_t width = odometer_.width();
    for (std::size_t i = 0; i < rows.count; ++i) {
        // Row i's slice of the flat buffer; the first misfit raises and the later rows go
        // unchecked.
        if (auto error = deriver_.check(std::span(rows.positions).subspan(i * width, width))) {
            raise(PyExc_ValueError, error->message());
        }
    }
}

std::function<UnitaryDemand(std::size_t)> TableCursor::demand_maker(const TableRows& rows) const {
    const std::size_t width = odometer_.width();
    const std::span<const std::uint32_t> positions(rows.positions);
    return [this, width, positions](std::size_t i) { return deriver_.derive(positions.subspan(i * width, width)); };
}

std::vector<PricedOutcome> TableCursor::price(const TableRows& rows, const ProgramRecord& program) const {
    std::vector<PricedOutcome> outcomes(rows.count);
    execute_values(program, demand_maker(rows), outcomes);
    return outcomes;
}

Ref TableCursor::index_list(const TableRows& rows, std::size_t i) const {
    const std::size_t width = odometer_.width();
    const std::uint32_t* row = rows.positions.data() + i * width;
    return list_of(width, [&](std::size_t a) { return position_ints_[a][row[a]]; });
}

}  // namespace quorrindel::ext
