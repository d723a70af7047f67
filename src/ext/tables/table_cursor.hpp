#pragma once

// Where one product's table generation stands: its Program, its demand deriver and its odometer.
// Both ways of pricing a table step through it: TableChunkGenerator one chunk per __next__,
// generate_table in bounded internal chunks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/demand.hpp"
#include "core/odometer.hpp"
#include "core/table_demand.hpp"
#include "ext/binding/binding.hpp"
#include "ext/program.hpp"
#include "ext/program_execution.hpp"
#include "ext/tables/table_spec.hpp"

namespace quorrindel::ext {

// The combinations one step takes: a domain position per enumerated attribute, row after row.
struct TableRows {
    std::vector<std::uint32_t> positions;
    std::size_t count = 0;
};

class TableCursor {
public:
    // Copies the product's attributes that are not table attributes and the seed.
    TableCursor(const ProductSpec& product, const UnitaryDemand& seed);

    // The next combinations, at most `limit`; none at the end. Sized by what the odometer gives,
    // never by `limit`, which may be any machine word.
    TableRows take(std::size_t limit);
    // ValueError for the first sample of the rows, in order, that does not fit its field.
    void check_samples(const TableRows& rows) const;
    // Derives and prices the rows on the worker pool; the caller holds the program shared.
    std::vector<PricedOutcome> price(const TableRows& rows, const ProgramRecord& program) const;
    // Demand i of `rows`, derived from the seed on whichever thread calls it; `rows` must outlive it.
    std::function<UnitaryDemand(std::size_t)> demand_maker(const TableRows& rows) const;

    // The Program object the product names.
    PyObject* program() const noexcept { return program_.get(); }
    // A new list of row i's domain positions.
    Ref index_list(const TableRows& rows, std::size_t i) const;

private:
    Ref program_;
    DemandDeriver deriver_;
    Odometer odometer_;
    // The Python int of every included domain position of each attribute (null elsewhere), made once.
    std::vector<std::vector<Ref>> position_ints_;
};

// Pauses the cyclic garbage collector while a chunk's result is built. Building makes a container or two
// per row, which would set off a collection every few hundred rows to scan objects that cannot be part
// of a cycle yet (most of the cost of building, measured). Hold it only while the interpreter lock is
// held throughout and no Python code runs, so nothing can observe the pause; the collector is resumed as
// it was.
class CollectorPaused {
public:
    CollectorPaused() noexcept : was_enabled_(PyGC_Disable() != 0) {}
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;
    ~CollectorPaused() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

// A float for a price, None for an undefined result.
inline Ref price_object(const PricedOutcome& outcome) {
    return outcome.defined ? check(PyFloat_FromDouble(outcome.price)) : none();
}

}  // namespace quorrindel::ext
