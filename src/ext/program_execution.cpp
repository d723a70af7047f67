#include "ext/program_execution.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/fault.hpp"
#include "core/interpreter.hpp"
#include "core/pool/worker_pool.hpp"
#include "ext/demand.hpp"

namespace quorrindel::ext {

namespace {

// A thread that comes back for the interpreter lock while the interpreter shuts down must never touch
// Python again. The interpreter ends such a thread by unwinding its stack, but the unwinding would run
// the destructors of the call's Python references without the lock, racing the shutdown (a crash).
// So the thread stays here, without the lock, until the process ends.
[[noreturn]] void park_thread_for_shutdown() noexcept {
    for (;;) pause();
}

// Releases the interpreter lock for its lifetime. Not noexcept: taking the lock back is where the
// interpreter unwinds a thread during shutdown, and that unwinding must never reach a noexcept frame.
class LockReleased {
public:
    LockReleased() noexcept : state_(PyEval_SaveThread()) {}
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;
    ~LockReleased() noexcept(false) {
        if (_Py_IsFinalizing()) park_thread_for_shutdown();
        try {
            PyEval_RestoreThread(state_);
        } catch (...) {
            // Shutdown began after the check above: the only thing PyEval_RestoreThread throws is the
            // interpreter's forced unwinding of this thread. Caught as `...` because that unwinding
            // carries no C++ exception object to bind a reference to. Ending this handler without
            // rethrowing would abort the process; parking does not.
            park_thread_for_shutdown();
        }
    }

private:
    PyThreadState* state_;
};

// The process's pool; created under the interpreter lock, since creation reads the environment.
pool::WorkerPool& worker_pool() {
    try {
        return pool::global_pool();
    } catch (const pool::PoolUnavailable& error) {
        fault(error.what());
    }
}

// Runs body(begin, end) over [0, count) on the pool while the lock is released. The first failure of
// any chunk is raised once the lock is back, so the lock is never re-taken during an unwinding.
template <class Body>
void run_unlocked(std::size_t count, Body&& body) {
    pool::WorkerPool& pool = worker_pool();
    std::exception_ptr failure;
    {
        LockReleased unlocked;
        try {
            pool.parallel_for(count, body);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

Ref map_result(const ProcessResult& result, PyObject* undefined) {
    if (result.is_value()) return check(PyFloat_FromDouble(result.as_value()));
    return Ref::incref(undefined);
}

// The demands of a batch, taken under the interpreter lock: a reference to each UnitaryDemand object
// keeps its record alive, and the record never changes once built, so the workers read the records in
// place: the same as a copy, without copying or touching a shared count per demand. Two words per
// demand and nothing else; dropped with the lock held.
class DemandBatch {
public:
    void reserve(std::size_t count) { items_.reserve(count); }
    void add(PyObject* object, PyTypeObject* demand_type) {
        if (Py_TYPE(object) != demand_type && !PyType_IsSubtype(Py_TYPE(object), demand_type)) {
            raise_not_instance(object, "UnitaryDemand");
        }
        // Nothing ever borrows a demand exclusively (it never changes), so a shared borrow could
        // not fail: the record is read in place, and the reference taken here keeps it alive.
        const UnitaryDemand* record = Instance<UnitaryDemandRecord>::from(object)->record().demand.get();
        items_.push_back({Ref::incref(object), record});
    }

    std::size_t size() const noexcept { return items_.size(); }
    const UnitaryDemand& operator[](std::size_t i) const noexcept { return *items_[i].record; }

    // Once demand i is priced its record is not read again, so its slot keeps whether the outcome was
    // defined: null marks an undefined one.
    void mark_undefined(std::size_t i) noexcept { items_[i].record = nullptr; }
    bool defined(std::size_t i) const noexcept { return items_[i].record != nullptr; }

private:
    struct Item {
        Ref object;
        const UnitaryDemand* record;
    };
    std::vector<Item> items_;
};

// The result list of a batch, built in place. While the workers price, each item slot holds the bits
// of its demand's price, so the prices need no array of their own; `finish` then turns every slot into
// its float or the undefined object. Until then the list holds no objects: nobody else has a reference
// to it and the garbage collector does not see it, and dropped unfinished it clears the raw slots
// before the list goes.
class ResultList {
public:
    explicit ResultList(std::size_t count) : list_(check(PyList_New(static_cast<Py_ssize_t>(count)))) {
        PyObject_GC_UnTrack(list_.get());
    }
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;
    ~ResultList() {
        if (!list_) return;
        PyObject** slots = items();
        std::fill(slots + finished_, slots + PyList_GET_SIZE(list_.get()), nullptr);
    }

    // From any thread, each slot from one only.
    void set_price(std::size_t i, double price) noexcept { std::memcpy(&items()[i], &price, sizeof price); }

    // Under the lock: the float in each defined slot, a new reference to `undefined` in the others.
    Ref finish(const DemandBatch& demands, PyObject* undefined) {
        PyObject** slots = items();
        for (; finished_ < demands.size(); ++finished_) {
            PyObject*& slot = slots[finished_];
            if (demands.defined(finished_)) {
                double price;
                std::memcpy(&price, &slot, sizeof price);
                slot = nullptr;  // a failure below leaves this slot empty, not raw
                slot = check(PyFloat_FromDouble(price)).release();
            } else {
                slot = Ref::incref(undefined).release();
            }
        }
        PyObject_GC_Track(list_.get());
        return std::move(list_);
    }

private:
    PyObject** items() const noexcept { return reinterpret_cast<PyListObject*>(list_.get())->ob_item; }

    Ref list_;
    std::size_t finished_ = 0;  // slots before this one hold objects
};

}  // namespace

template <>
struct Convert<DemandBatch> {
    static DemandBatch from(PyObject* object) {
        DemandBatch batch;
        PyTypeObject* const demand_type = type_object<UnitaryDemandRecord>();
        // Exact lists and tuples are read in place, without asking their length through Python:
        // nothing in between runs Python code that could change them.
        if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
            const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
            batch.reserve(static_cast<std::size_t>(size));
            PyObject** items = PySequence_Fast_ITEMS(object);
            for (Py_ssize_t i = 0; i < size; ++i) batch.add(items[i], demand_type);
            return batch;
        }
        batch.reserve(check_sequence(object));
        Ref iterator = check(PyObject_GetIter(object));
        while (Ref item = next_item(iterator.get())) batch.add(item.get(), demand_type);
        return batch;
    }
};

MadeValuesInFlight::MadeValuesInFlight(const ProgramRecord& program,
                                       std::function<UnitaryDemand(std::size_t)> make_demand,
                                       std::span<PricedOutcome> out)
    : make_demand_(std::move(make_demand)),
      loop_(worker_pool(), out.size(),
            [&vm = program.vm, entry = program.procedure_index, &make = make_demand_, out](std::size_t begin,
                                                                                             std::size_t end) {
                Process<UnitaryDemand> process(vm, entry);
                for (std::size_t i = begin; i < end; ++i) {
                    const RunOutcome outcome = process.evaluate(make(i));
                    out[i] = outcome.is_value() ? PricedOutcome{outcome.number(), true} : PricedOutcome{};
                }
            }) {}

void MadeValuesInFlight::wait() {
    std::exception_ptr failure;
    {
        LockReleased unlocked;
        failure = loop_.wait();
    }
    if (failure) std::rethrow_exception(failure);
}

void execute_values(const ProgramRecord& program, const std::function<UnitaryDemand(std::size_t)>& make_demand,
                    std::span<PricedOutcome> out) {
    MadeValuesInFlight(program, make_demand, out).wait();
}

Ref program_execute(Instance<ProgramRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "execute", {"demand", "undefined"});
    Arguments args(sig, call);
    auto program = self.borrow();
    const auto demand = args.get<Shared<UnitaryDemandRecord>>(0);
    PyObject* undefined = args.value(1);
    return map_result(program->vm.execute(*demand->demand, program->procedure_index), undefined);
}

Ref program_execute_many(Instance<ProgramRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("Program", "execute_many", {"demands", "undefined"});
    Arguments args(sig, call);
    auto program = self.borrow();
    // The workers read the records without the lock, whatever Python does meanwhile with the sequence.
    auto demands = args.get<DemandBatch>(0);
    PyObject* undefined = args.value(1);

    // The result list is allocated before the pricing, so running out of memory costs no pricing work.
    ResultList results(demands.size());

    const VM& vm = program->vm;
    const ProcedureIndex entry = program->procedure_index;
    run_unlocked(demands.size(), [&](std::size_t begin, std::size_t end) {
        // An undefined result's message never reaches Python, so none is built.
        Process<UnitaryDemand> process(vm, entry);
        for (std::size_t i = begin; i < end; ++i) {
            const RunOutcome outcome = process.evaluate(demands[i]);
            if (outcome.is_value()) {
                results.set_price(i, outcome.number());
            } else {
                demands.mark_undefined(i);
            }
        }
    });
    return results.finish(demands, undefined);
}

}  // namespace quorrindel::ext
