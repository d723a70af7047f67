#pragma once

// The Python class `TableChunkGenerator`: one product's table, priced a chunk per __next__. Not a
// module attribute and not instantiable; only TableSpec.iter_table_chunks makes one.

#include <cstddef>

#include "ext/binding/binding.hpp"
#include "ext/tables/table_cursor.hpp"

namespace quorrindel::ext {

struct TableChunkGeneratorRecord {
    TableCursor cursor;
    std::size_t chunk_size;  // at least 1
};

template <>
struct PyClass<TableChunkGeneratorRecord> {
    static constexpr const char* name = "quorrindel.TableChunkGenerator";
    static ClassSpec spec();
};

}  // namespace quorrindel::ext
