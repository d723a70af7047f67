// A program and a price table built from the fuzzer's bytes (procedures of every kind, branch
// predicates, matrix rows, attribute domains and samples), then priced two ways: each demand built
// step by step and executed directly on this thread, and the table's demands derived on the worker
// pool and executed there against a copy of the registry (the batch path). Both must agree for every
// demand, and nothing may fault or trip a sanitizer.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/interpreter.hpp"
#include "core/odometer.hpp"
#include "core/pool/worker_pool.hpp"
#include "core/table_demand.hpp"
#include "core/vm.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quorrindel;
using fuzzing::finding;

// Reads the input front to back; past its end every byte is 0, so any input builds something.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::size_t below(std::size_t n) { return byte() % n; }
    bool flag() { return byte() & 1; }

    // Small pools make names and values meet: the same attribute in a demand and a predicate, a
    // date inside a range. One code in each takes raw bytes instead.
    std::string name() {
        static constexpr const char* kNames[] = {"a", "b", "qty", "color", "date", "quantity", "start_date", ""};
        return kNames[below(std::size(kNames))];
    }
    double number() {
        static constexpr double kNumbers[] = {0.0, 1.0, -1.0, 0.5, 2.675, 3.0, 10.0, -0.0, 1e300,
                                              std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::quiet_NaN(), 1e-7, 100.0};
        const std::size_t code = below(std::size(kNumbers) + 1);
        if (code < std::size(kNumbers)) return kNumbers[code];
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        return std::bit_cast<double>(bits);
    }
    BareDateTime date() {
        const CivilDateTime fields{2020 + static_cast<std::int32_t>(below(3)),
                                   1 + static_cast<std::uint32_t>(below(12)),
                                   1 + static_cast<std::uint32_t>(below(28)),
                                   static_cast<std::uint32_t>(below(24)),
                                   0,
                                   0,
                                   0};
        return *BareDateTime::from_civil(fields);
    }
    TypedValue value() {
        switch (below(5)) {
            case 0: return TypedValue::Number(number());
            case 1: return TypedValue::Str(name());
            case 2: {
                const auto seconds = static_cast<std::int64_t>(static_cast<std::int8_t>(byte())) * 3600;
                return TypedValue::Duration(*BareTimeDelta::normalized(seconds, 0));
            }
            case 3: return TypedValue::DateTime(date());
            default: return TypedValue::Reference(ExternalObject{name(), below(3)});
        }
    }
    template <class T, class Make>
    std::optional<T> maybe(Make make) {
        if (flag()) return make();
        return std::nullopt;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::size_t kMaxProcedures = 16;
constexpr std::size_t kMaxDemands = 32;
// Sub-procedures run once per reference, so the work of a run can grow exponentially with the
// program; inputs whose runs would take more than this many procedure steps in all are skipped.
constexpr std::uint64_t kMaxSteps = 200'000;
constexpr ProcedureIndex kMissing = 999;

struct Builder {
    Bytes& in;
    VM vm;
    std::vector<ProcedureIndex> stored;  // in the order they were added
    std::vector<std::uint64_t> steps;    // worst-case steps of one run of each stored procedure
    std::optional<ProcedureIndex> entry;

    // A sub-procedure: mostly one already stored, now and then one that is not.
    ProcedureIndex sub() {
        if (stored.empty() || in.below(16) == 0) return kMissing;
        return stored[in.below(stored.size())];
    }
    std::uint64_t steps_of(ProcedureIndex index) const {
        const auto it = std::find(stored.begin(), stored.end(), index);
        return it == stored.end() ? 0 : steps[static_cast<std::size_t>(it - stored.begin())];
    }

    // A formula from a small grammar, so that almost every one parses; sub-step references only
    // when `substeps`.
    void expression(std::string& out, int depth, bool substeps) {
        term(out, depth, substeps);
        for (std::size_t n = in.below(3); n > 0; --n) {
            out += " +-*/"[1 + in.below(4)];
            term(out, depth, substeps);
        }
    }
    void term(std::string& out, int depth, bool substeps) {
        switch (in.below(depth > 0 ? 8 : 6)) {
            case 0: out += "a"; break;
            case 1: out += "'qty'"; break;
            case 2: out += std::to_string(in.below(5)) + (in.flag() ? ".5" : ""); break;
            case 3: out += substeps ? "$" + std::to_string(1 + in.below(4)) : "\"b\""; break;
            case 4: out += substeps ? "#" + std::to_string(1 + in.below(4)) : "x"; break;
            case 5: out += "1e400"; break;
            case 6: out += "-"; term(out, depth - 1, substeps); break;
            default: out += "("; expression(out, depth - 1, substeps); out += ")"; break;
        }
    }
    Formula formula(bool substeps) {
        std::string text;
        expression(text, 2, substeps);
        auto parsed = Formula::from_code(text);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            finding("the formula %s: %s", text.c_str(), error->c_str());
        }
        return std::move(std::get<Formula>(parsed));
    }

    VariableMap variables() {
        std::vector<std::pair<std::string, double>> assignments;
        for (std::size_t n = in.below(4); n > 0; --n) assignments.emplace_back(in.name(), in.number());
        return VariableMap(assignments);
    }

    std::optional<BareDateTime> optional_date() {
        return in.maybe<BareDateTime>([&] { return in.date(); });
    }
    std::optional<TypedValue> optional_value() {
        return in.maybe<TypedValue>([&] { return in.value(); });
    }

    // Arguments are read into locals first: the order in which a call's arguments are evaluated is
    // unspecified, and the input must mean the same program to every compiler.
    Predicate predicate() {
        switch (in.below(6)) {
            case 0: {
                const auto lower = optional_date();
                return Predicate::Validity(lower, optional_date());
            }
            case 1: {
                const auto lower = optional_date();
                return Predicate::Execution(lower, optional_date());
            }
            case 2: {
                const auto lower = in.maybe<double>([&] { return in.number(); });
                return Predicate::Quantity(lower, in.maybe<double>([&] { return in.number(); }));
            }
            case 3: {
                std::string name = in.name();
                auto lower = optional_value();
                return Predicate::AttributeInRange(std::move(name), std::move(lower), optional_value());
            }
            case 4: {
                std::string name = in.name();
                return Predicate::MatchesAttributes(std::move(name), in.value());
            }
            default: return Predicate::Otherwise();
        }
    }

    MatrixCondition condition() {
        using namespace matrix_condition;
        switch (in.below(8)) {
            case 0: { const auto s = in.date(); return {DemandDateInRange{s, in.date()}}; }
            case 1: return {DemandDateIs{in.date()}};
            case 2: { const auto s = in.date(); return {ExecutionDateInRange{s, in.date()}}; }
            case 3: return {ExecutionDateIs{in.date()}};
            case 4: { const double min = in.number(); return {QuantityInRange{min, in.number()}}; }
            case 5: return {QuantityIs{in.number()}};
            case 6: {
                std::string attr = in.name();
                TypedValue lower = in.value();
                return {AttributeInRange{std::move(attr), std::move(lower), in.value()}};
            }
            default: { std::string attr = in.name(); return {AttributeIs{std::move(attr), in.value()}}; }
        }
    }

    std::vector<MatrixRow> rows() {
        std::vector<MatrixRow> out;
        for (std::size_t n = in.below(5); n > 0; --n) {
            std::vector<MatrixCell> cells;
            for (std::size_t c = in.below(5); c > 0; --c) {
                switch (in.below(3)) {
                    case 0: cells.push_back(MatrixCell::Condition(condition())); break;
                    case 1: {
                        std::string name = in.name();
                        cells.push_back(MatrixCell::Variable(std::move(name), in.number()));
                        break;
                    }
                    default: {
                        std::string name = in.name();
                        cells.push_back(MatrixCell::Default(std::move(name), in.number()));
                        break;
                    }
                }
            }
            // Conditions first, then variables, then defaults, as the matrix builder keeps them.
            std::stable_sort(cells.begin(), cells.end(),
                             [](const MatrixCell& l, const MatrixCell& r) { return l.kind.index() < r.kind.index(); });
            if (in.flag()) {
                out.push_back(MatrixRow{std::move(cells), MatrixRowResult(formula(false))});
            } else {
                out.push_back(MatrixRow{std::move(cells), MatrixRowResult(in.number())});
            }
        }
        return out;
    }

    std::vector<Branch> branches(std::uint64_t& cost) {
        std::vector<Branch> out;
        for (std::size_t n = in.below(4); n > 0; --n) {
            Predicate p = predicate();
            const ProcedureIndex target = sub();
            cost += steps_of(target);
            out.emplace_back(std::move(p), target);
        }
        return out;
    }

    // One procedure of the kind the input names, with its worst-case steps per run.
    std::pair<Procedure, std::uint64_t> procedure() {
        std::uint64_t cost = 1;
        auto one = [&](ProcedureIndex index) {
            cost += steps_of(index);
            return index;
        };
        switch (in.below(14)) {
            case 0: return {Procedure::ReturnConstant(in.number()), cost};
            case 1: return {Procedure::ReturnUndefined(in.maybe<std::string>([&] { return in.name(); })), cost};
            case 2: return {Procedure::GetAttribute(in.name()), cost};
            case 3: { std::string name = in.name(); return {Procedure::GetVariable(name, in.number()), cost}; }
            case 4: {
                const auto prec = static_cast<std::uint8_t>(in.byte() % 32);
                const auto method = static_cast<RoundingMethod>(in.below(3));
                return {Procedure::Round(prec, method, one(sub())), cost};
            }
            case 5: return {Procedure::Ceil(one(sub())), cost};
            case 6: return {Procedure::Floor(one(sub())), cost};
            case 7: {
                VariableMap env = variables();
                return {Procedure::SetEnv(std::move(env), one(sub())), cost};
            }
            case 8: {
                VariableMap env = variables();
                return {Procedure::SetFallback(std::move(env), one(sub())), cost};
            }
            case 9: { auto b = branches(cost); return {Procedure::MatchBranch(std::move(b)), cost}; }
            case 10: { auto b = branches(cost); return {Procedure::MatchBacktrackingBranch(std::move(b)), cost}; }
            case 11: {
                Formula f = formula(true);
                std::vector<ProcedureIndex> subs;
                for (std::size_t n = in.below(4); n > 0; --n) subs.push_back(sub());
                cost += formula_steps(f.ast, subs);
                return {Procedure::Formula(std::move(f), subs), cost};
            }
            case 12: return {Procedure::Identity(one(sub())), cost};
            default: return {Procedure::Matrix(rows()), cost};
        }
    }

    std::uint64_t formula_steps(const AST& tree, const std::vector<ProcedureIndex>& subs) const {
        std::uint64_t total = 0;
        std::vector<const AST*> pending{&tree};
        while (!pending.empty()) {
            const AST* node = pending.back();
            pending.pop_back();
            if (const auto* s = std::get_if<Substep>(&node->node)) {
                if (s->index >= 1 && s->index <= subs.size()) total += steps_of(subs[s->index - 1]);
            } else if (const auto* op = std::get_if<BinaryOperation>(&node->node)) {
                pending.push_back(op->left.get());
                pending.push_back(op->right.get());
            } else if (const auto* neg = std::get_if<Negation>(&node->node)) {
                pending.push_back(neg->operand.get());
            }
        }
        return total;
    }

    // Adds procedures as a program's builder does: the last one stored is the entry. A refused one
    // (a missing sub-procedure, an index in use) must leave the registry as it was.
    void build() {
        for (std::size_t n = 1 + in.below(kMaxProcedures); n > 0; --n) {
            // Now and then an index already in use.
            const bool reuse = !stored.empty() && in.below(16) == 0;
            const ProcedureIndex index = reuse ? stored[in.below(stored.size())] : 1 + stored.size() + in.below(2);
            auto [proc, cost] = procedure();
            const bool names_missing = proc.vm_has_subprocedures(vm).has_value();
            const bool taken = vm.find(index) != nullptr;
            const std::size_t size = vm.size();
            const std::optional<VMError> error = vm.add_procedure(index, std::move(proc));
            if (error) {
                const auto expected =
                    names_missing ? VMError::Kind::MissingProcedure : VMError::Kind::DuplicatedProcedure;
                if (!(names_missing || taken) || error->kind != expected || vm.size() != size) {
                    finding("add_procedure(%zu) refused wrongly: %s", index, message(*error).c_str());
                }
                continue;
            }
            if (names_missing || taken || vm.size() != size + 1) finding("add_procedure(%zu) accepted wrongly", index);
            stored.push_back(index);
            steps.push_back(std::min(cost, kMaxSteps + 1));
            entry = index;
        }
    }
};

struct Table {
    UnitaryDemand seed;
    std::vector<AttrSpec> attrs;
};

Table table(Bytes& in) {
    const BareDateTime date = in.date();
    const double quantity = in.number();
    const BareDateTime start = in.date();
    std::vector<AttributeMap::Entry> entries;
    for (std::size_t n = in.below(4); n > 0; --n) {
        std::string name = in.name();
        entries.emplace_back(std::move(name), in.value());
    }
    Table t{UnitaryDemand(date, quantity, start, AttributeMap(std::move(entries))), {}};
    for (std::size_t n = in.below(5); n > 0; --n) {
        AttrSpec attr;
        attr.owner = static_cast<AttrOwner>(in.below(3));
        attr.name = in.name();
        for (std::size_t d = in.below(5); d > 0; --d) {
            const bool included = in.below(4) != 0;
            attr.domains.push_back(DomainSpec{included, in.maybe<TypedValue>([&] { return in.value(); })});
        }
        t.attrs.push_back(std::move(attr));
    }
    return t;
}

bool same_demand(const UnitaryDemand& a, const UnitaryDemand& b) {
    return a.date() == b.date() && a.start_date() == b.start_date() && a.attrs() == b.attrs() &&
           std::bit_cast<std::uint64_t>(a.quantity()) == std::bit_cast<std::uint64_t>(b.quantity());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Builder builder{in, VM(), {}, {}, std::nullopt};
    builder.build();
    const Table t = table(in);
    const std::size_t grain = 1 + in.below(4);
    // Entry 0 holds nothing when nothing was stored: every demand prices as undefined.
    const ProcedureIndex entry = builder.entry.value_or(0);
    const std::uint64_t steps = builder.entry ? builder.steps.back() : 1;

    // The table's rows, as many as the run allows.
    Odometer odometer(t.attrs);
    const std::size_t width = odometer.width();
    std::vector<std::uint32_t> positions;
    std::size_t rows = 0;
    while (rows < kMaxDemands && (rows + 1) * steps <= kMaxSteps && odometer.next_into(positions)) ++rows;
    if (rows == 0) return 0;

    const DemandDeriver deriver(t.seed, t.attrs);
    std::vector<std::size_t> priced;  // rows whose samples all fit
    std::vector<ProcessResult> direct;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::span<const std::uint32_t> row(positions.data() + r * width, width);
        const auto built = build_demand(t.seed.date(), t.seed.quantity(), t.seed.start_date(), t.seed.attrs(),
                                        t.attrs, row);
        const std::optional<InvalidSample> misfit = deriver.check(row);
        if (const auto* invalid = std::get_if<InvalidSample>(&built)) {
            if (!misfit || misfit->message() != invalid->message()) finding("row %zu: the sample checks disagree", r);
            continue;
        }
        if (misfit) finding("row %zu: the deriver refuses a sample that fits: %s", r, misfit->message().c_str());
        const UnitaryDemand& demand = std::get<UnitaryDemand>(built);
        if (!same_demand(demand, deriver.derive(row))) finding("row %zu: the derived demand differs", r);
        priced.push_back(r);
        direct.push_back(builder.vm.execute(demand, entry));
    }

    // The batch path: demands derived on the workers, priced against a copy of the registry.
    const VM shared = builder.vm;
    std::vector<ProcessResult> batch(priced.size(), ProcessResult::undefined());
    pool::parallel_for(
        priced.size(),
        [&](std::size_t i) {
            const std::span<const std::uint32_t> row(positions.data() + priced[i] * width, width);
            batch[i] = shared.execute(deriver.derive(row), entry);
        },
        grain);
    for (std::size_t i = 0; i < priced.size(); ++i) {
        if (!fuzzing::same_result(direct[i], batch[i])) finding("row %zu: the batch prices it otherwise", priced[i]);
    }
    return 0;
}
