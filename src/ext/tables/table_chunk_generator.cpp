#include "ext/tables/table_chunk_generator.hpp"

#include <optional>
#include <utility>

#include "ext/demand.hpp"
#include "ext/tables/python_builders.hpp"

namespace quorrindel::ext {

namespace {

using Self = Instance<TableChunkGeneratorRecord>;

// generate_table prices this many rows at a time, so that it never holds more than their demands and
// positions besides the result list. Large enough that each batch keeps every worker busy.
constexpr std::size_t kGenerateBatchRows = 1 << 16;

SharedBorrow<ProgramRecord> borrow_program(const TableCursor& cursor) {
    return Instance<ProgramRecord>::from(cursor.program())->borrow();
}

Ref iter(Self& self) {
    auto generator = self.borrow();
    return Ref::incref(generator.object());
}

// One chunk as (indices, prices); an empty Ref, without an error, at the end. The chunk's rows are
// consumed even when it fails.
Ref next(Self& self) {
    auto generator = self.borrow_mut();
    TableCursor& cursor = generator->cursor;
    const TableRows rows = cursor.take(generator->chunk_size);
    if (rows.count == 0) return Ref();
    cursor.check_samples(rows);
    auto program = borrow_program(cursor);
    // Allocated before the pricing, so running out of memory here costs no pricing work.
    Ref indices = check(PyList_New(static_cast<Py_ssize_t>(rows.count)));
    Ref prices = check(PyList_New(static_cast<Py_ssize_t>(rows.count)));
    const std::vector<PricedOutcome> outcomes = cursor.price(rows, *program);
    CollectorPaused paused;
    for (std::size_t i = 0; i < rows.count; ++i) {
        PyList_SET_ITEM(indices.get(), static_cast<Py_ssize_t>(i), cursor.index_list(rows, i).release());
        PyList_SET_ITEM(prices.get(), static_cast<Py_ssize_t>(i), price_object(outcomes[i]).release());
    }
    return tuple_of(std::move(indices), std::move(prices));
}

}  // namespace

Ref table_spec_iter_table_chunks(Instance<TableSpecRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("TableSpec", "iter_table_chunks", {"product", "seed", "chunk_size"});
    Arguments args(sig, call);
    auto spec = self.borrow();
    const auto index = args.get<std::size_t>(0);
    const auto seed = args.get<Shared<UnitaryDemandRecord>>(1);
    const auto chunk_size = args.get<std::size_t>(2);
    TableCursor cursor(spec->product(index), *seed->demand);
    return into_pyobject(TableChunkGeneratorRecord{std::move(cursor), chunk_size == 0 ? 1 : chunk_size});
}

Ref table_spec_generate_table(Instance<TableSpecRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("TableSpec", "generate_table", {"product", "seed"});
    Arguments args(sig, call);
    auto spec = self.borrow();
    const auto index = args.get<std::size_t>(0);
    const auto seed = args.get<Shared<UnitaryDemandRecord>>(1);
    TableCursor cursor(spec->product(index), *seed->demand);
    // One pricing pass in meaning: the Program stays shared from the first priced row to the end.
    std::optional<SharedBorrow<ProgramRecord>> program;
    Ref items = check(PyList_New(0));
    TableRows rows;
    std::vector<PricedOutcome> outcomes;
    // The pool prices the next rows while this thread builds the items of the last ones.
    for (;;) {
        // Between two batches, with nothing running on the pool, so that Ctrl-C (or any signal handler
        // that raises) ends a table too large to finish within one batch, not after the whole table.
        check_status(PyErr_CheckSignals());
        TableRows next_rows = cursor.take(kGenerateBatchRows);
        std::vector<PricedOutcome> next_outcomes(next_rows.count);
        std::optional<MadeValuesInFlight> pricing;
        if (next_rows.count != 0) {
            cursor.check_samples(next_rows);
            if (!program) program.emplace(borrow_program(cursor));
            pricing.emplace(**program, cursor.demand_maker(next_rows), next_outcomes);
        }
        {
            CollectorPaused paused;
            for (std::size_t i = 0; i < rows.count; ++i) {
                Ref item = tuple_of(cursor.index_list(rows, i), price_object(outcomes[i]));
                check_status(PyList_Append(items.get(), item.get()));
            }
        }
        if (!pricing) break;
        pricing->wait();
        rows = std::move(next_rows);
        outcomes = std::move(next_outcomes);
    }
    return items;
}

ClassSpec PyClass<TableChunkGeneratorRecord>::spec() {
    return {.doc = "A chunk-wise generator of resolved table demands.\n\n"
                   "Iterating it generates and executes the next `chunk_size` demands per step, so long\n"
                   "tables stream and consumers get feedback per chunk instead of waiting for the whole\n"
                   "table. It yields `(indices, prices)` batches; see `TableSpec.generate_table` for the\n"
                   "item semantics.",
            .iter = unary_slot<iter>,
            .iternext = unary_slot<next>,
            .instantiable = false};
}

}  // namespace quorrindel::ext
