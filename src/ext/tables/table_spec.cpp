/*
 * Implements the Python class TableSpec. add_product converts and validates the records Python
 * passes and appends them to the record as a ProductSpec, and product_spec reads one back as the
 * same nested tuples and lists. The method table also registers the table methods defined in the
 * chunk-generator file. Owners are parsed from text, and every table-attribute and column index is
 * checked against the product's attribute count before the push, so a failed call leaves the
 * products unchanged. The Program argument is only kept as a referenced object and is borrowed
 * later, when a table is priced.
 */
#include "ext/tables/table_spec.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ext/program.hpp"
#include "ext/tables/python_builders.hpp"
#include "ext/values.hpp"

namespace quorrindel::ext {

namespace {

using Self = Instance<TableSpecRecord>;

// A Program argument, held by reference and not borrowed: tables borrow it when they price.
struct ProgramObject {
    // An owned reference taken by the converter, later moved into the ProductSpec.
    Ref object;
};

}  // namespace

template <>
struct Convert<ProgramObject> {
    // Anything that is not a Program instance is refused with the not-instance error; otherwise a
    // new reference is taken, so the object stays alive while the spec stores it.
    static ProgramObject from(PyObject* object) {
        if (!is_instance<ProgramRecord>(object)) raise_not_instance(object, "Program");
        return ProgramObject{Ref::incref(object)};
    }
};

namespace {

// The records of add_product as Python gives them.
using DomainArg = std::pair<bool, std::optional<TypedValue>>;
using AttrArg = std::tuple<std::string, std::string, std::vector<DomainArg>>;
using ColumnArg = std::tuple<std::vector<std::size_t>, bool, bool>;

// Used for table_attrs and column indices alike; for example, index 3 with 3 attributes raises
// ValueError "Attribute index 3 out of range (3 attributes)".
void check_attr_index(std::size_t index, std::size_t attr_count) {
    if (index >= attr_count) {
        raise(PyExc_ValueError, "Attribute index " + std::to_string(index) + " out of range (" +
                                    std::to_string(attr_count) + " attributes)");
    }
}

// Takes the arguments by value so that names and samples are moved into the specs rather than
// copied; the first owner text that does not parse raises, and the specs built so far are dropped.
std::vector<AttrSpec> attr_specs(std::vector<AttrArg> args) {
    std::vector<AttrSpec> attrs;
    attrs.reserve(args.size());
    for (auto& [owner_text, name, domain_args] : args) {
        const auto owner = attr_owner_from_str(owner_text);
        if (!owner) {
            raise(PyExc_ValueError,
                  "Invalid attribute owner '" + owner_text + "'; expected 'demand', 'request' or 'commodity'");
        }
        std::vector<DomainSpec> domains;
        domains.reserve(domain_args.size());
        // Each (included, sample) pair becomes a DomainSpec in the same order, with the sample
        // moved unchanged.
        for (auto& [included, sample] : domain_args) domains.push_back(DomainSpec{included, std::move(sample)});
        attrs.push_back(AttrSpec{*owner, std::move(name), std::move(domains)});
    }
    return attrs;
}

Ref construct(PyTypeObject* type, const CallArgs& call) {
    // Accepts no arguments; the new record starts with no products.
    static constexpr auto sig = signature("TableSpec", "__new__");
    Arguments args(sig, call);
    return new_instance(type, TableSpecRecord{});
}

Ref add_product(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("TableSpec", "add_product", {"program", "attrs", "table_attrs", "columns"});
    Arguments args(sig, call);
    auto spec = self.borrow_mut();
    auto program = args.get<ProgramObject>(0);
    auto attr_args = args.get<std::vector<AttrArg>>(1);
    auto table_attrs = args.get<std::vector<std::size_t>>(2);
    auto column_args = args.get<std::vector<ColumnArg>>(3);

    // Every check runs before the push below, so any ValueError leaves the spec's products as they
    // were.
    std::vector<AttrSpec> attrs = attr_specs(std::move(attr_args));
    for (std::size_t index : table_attrs) check_attr_index(index, attrs.size());
    std::vector<ColumnSpec> columns;
    columns.reserve(column_args.size());
    // Column indices are checked like table_attrs, while by_value and visible are stored without
    // interpretation.
    for (auto& [indexes, by_value, visible] : column_args) {
        for (std::size_t index : indexes) check_attr_index(index, attrs.size());
        columns.push_back(ColumnSpec{std::move(indexes), by_value, visible});
    }
    // Appends at the end, so the new product's index equals the product count before this call.
    spec->products.push_back(
        ProductSpec{std::move(program.object), std::move(attrs), std::move(table_attrs), std::move(columns)});
    return none();
}

Ref product_count(Self& self) { return py_size(self.borrow()->products.size()); }

// Turns an index vector into a list of Python ints, keeping the stored order and any duplicates.
Ref index_list(const std::vector<std::size_t>& indexes) {
    return list_of(indexes.size(), [&](std::size_t i) { return py_size(indexes[i]); });
}

// The inverse of attr_specs: the owner goes back to its text through name, followed by the
// attribute name and a list of (included, sample) pairs, with None where the sample is empty.
Ref attr_tuple(const AttrSpec& attr) {
    Ref domains = list_of(attr.domains.size(), [&](std::size_t i) {
        const DomainSpec& domain = attr.domains[i];
        return tuple_of(py_bool(domain.included), domain.sample ? to_python(*domain.sample) : none());
    });
    return tuple_of(new_str(name(attr.owner)), new_str(attr.name), std::move(domains));
}

// Returns (attrs, table_attrs, columns) in the shapes add_product accepts; an out-of-range index
// raises IndexError through product().
Ref product_spec(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("TableSpec", "product_spec", {"index"});
    Arguments args(sig, call);
    auto spec = self.borrow();
    const ProductSpec& product = spec->product(args.get<std::size_t>(0));
    Ref attrs = list_of(product.attrs.size(), [&](std::size_t i) { return attr_tuple(product.attrs[i]); });
    Ref columns = list_of(product.columns.size(), [&](std::size_t i) {
        const ColumnSpec& column = product.columns[i];
        return tuple_of(index_list(column.attrs), py_bool(column.by_value), py_bool(column.visible));
    });
    return tuple_of(std::move(attrs), index_list(product.table_attrs), std::move(columns));
}

// Ends with an empty entry, the sentinel that the interpreter's method tables require.
PyMethodDef methods[] = {
    method<add_product>(
        "add_product",
        "add_product($self, program, attrs, table_attrs, columns)\n--\n\n"
        "Add a product to this table spec.\n\n"
        "`attrs` are tuples `(owner, name, domains)` in canonical iteration order (as the\n"
        "package's Python side defines it): `owner` is one of \"demand\", \"request\" or\n"
        "\"commodity\", and each domain is a pair `(included, sample)`.\n\n"
        "`table_attrs` are the indices into `attrs` of the attributes which make up whole\n"
        "tables.\n\n"
        "`columns` are tuples `(attrs, by_value, visible)` projecting the table format; their\n"
        "attribute indices index into `attrs` as well."),
    method<product_count>("product_count",
                          "product_count($self)\n--\n\n"
                          "The number of products in this table spec."),
    method<table_spec_generate_table>(
        "generate_table",
        "generate_table($self, product, seed)\n--\n\n"
        "Generate the demands of one product's table and resolve their prices.\n\n"
        "`seed` is the unitary form of the table's demand seed, with the table-level\n"
        "attributes already applied. The product's remaining attributes are iterated over\n"
        "their included domains in canonical order, first attribute outermost, matching the\n"
        "package's Python-side demand generation, and each resulting demand is executed.\n\n"
        "Return one item per demand: the domain index chosen for each non-table attribute\n"
        "(in canonical attribute order, indexing into the attribute's full domain list) and\n"
        "the resolved price (None for Undefined)."),
    method<table_spec_iter_table_chunks>(
        "iter_table_chunks",
        "iter_table_chunks($self, product, seed, chunk_size)\n--\n\n"
        "Create a chunk-wise generator over one product's table demands.\n\n"
        "Each call to `TableChunkGenerator.__next__` generates and resolves the next\n"
        "`chunk_size` demands, so consumers see progress per chunk instead of waiting for\n"
        "the whole table. See `generate_table` for the item semantics."),
    method<product_spec>("product_spec",
                         "product_spec($self, index)\n--\n\n"
                         "Read back a product's specification.\n\n"
                         "This exists so that tests can verify that the Python serialisation survives\n"
                         "the trip through the module unchanged."),
    {},
};

}  // namespace

// Every method that takes a product index goes through this check; for example, index 2 with 2
// products raises IndexError "Product index 2 out of range (2 products)".
const ProductSpec& TableSpecRecord::product(std::size_t index) const {
    if (index >= products.size()) {
        raise(PyExc_IndexError, "Product index " + std::to_string(index) + " out of range (" +
                                    std::to_string(products.size()) + " products)");
    }
    return products[index];
}

// Unlike TableChunkGenerator, it has a constructor slot, so TableSpec() can be called from Python.
ClassSpec PyClass<TableSpecRecord>::spec() {
    return {.doc = "TableSpec()\n--\n\nThe table-generation input: one product specification per product.",
            .constructor = new_slot<construct>,
            .methods = methods};
}

}  // namespace quorrindel::ext
