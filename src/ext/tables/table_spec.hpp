#pragma once

// The Python class `TableSpec`: the input of price-table generation, one product specification per
// product, each with the Program that prices it.

#include <cstddef>
#include <vector>

#include "core/table_attrs.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

// One column of a product's table format; stored and read back, never interpreted.
struct ColumnSpec {
    std::vector<std::size_t> attrs;
    bool by_value = false;
    bool visible = false;
};

struct ProductSpec {
    Ref program;  // the Program object itself: procedures added later are seen by later tables
    std::vector<AttrSpec> attrs;
    std::vector<std::size_t> table_attrs;  // positions in attrs, as passed (order and duplicates kept)
    std::vector<ColumnSpec> columns;
};

struct TableSpecRecord {
    std::vector<ProductSpec> products;

    // The product at `index`; IndexError "Product index {} out of range ({} products)".
    const ProductSpec& product(std::size_t index) const;
};

template <>
struct PyClass<TableSpecRecord> {
    static constexpr const char* name = "quorrindel.TableSpec";
    static ClassSpec spec();
};

// The methods `generate_table(product, seed)` and `iter_table_chunks(product, seed, chunk_size)`.
Ref table_spec_generate_table(Instance<TableSpecRecord>& self, const CallArgs& call);
Ref table_spec_iter_table_chunks(Instance<TableSpecRecord>& self, const CallArgs& call);

}  // namespace quorrindel::ext
