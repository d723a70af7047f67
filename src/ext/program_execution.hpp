#pragma once

// Pricing with a Program: one demand on the caller's thread, or a batch on the worker pool with the
// interpreter lock released.

#include <cstddef>
#include <functional>
#include <span>

#include "core/demand.hpp"
#include "core/pool/worker_pool.hpp"
#include "ext/binding/binding.hpp"
#include "ext/program.hpp"

namespace quorrindel::ext {

// What Python sees of an outcome: the price, when there is one (an undefined result's message never
// reaches Python).
struct PricedOutcome {
    double price = 0.0;
    bool defined = false;
};

// Prices demands that are made on the workers rather than in advance, so that making them runs in
// parallel too: demand i is make_demand(i), its outcome goes to out[i], and nothing holds more than
// the demands being priced at a time. Call with the interpreter lock held and the program borrowed
// for the whole call: the pool is created on first use (also for an empty batch), and the lock is
// released while it works. A failure of make_demand (running out of memory) or of the pricing is
// raised like a fault, once the lock is back.
void execute_values(const ProgramRecord& program, const std::function<UnitaryDemand(std::size_t)>& make_demand,
                    std::span<PricedOutcome> out);

// The same, started at once and finished by `wait`, so that the calling thread can go on with other
// work under the interpreter lock meanwhile (a table builds the items of one batch of rows while the
// next is priced on the pool). `out` must outlive the pricing.
class MadeValuesInFlight {
public:
    // Call with the interpreter lock held and the program borrowed until the pricing is finished.
    MadeValuesInFlight(const ProgramRecord& program, std::function<UnitaryDemand(std::size_t)> make_demand,
                       std::span<PricedOutcome> out);
    MadeValuesInFlight(const MadeValuesInFlight&) = delete;
    MadeValuesInFlight& operator=(const MadeValuesInFlight&) = delete;

    // Waits with the lock released, then raises a failure of the pricing like a fault. Destroying an
    // unfinished pricing waits with the lock held: the workers never need it.
    void wait();

private:
    std::function<UnitaryDemand(std::size_t)> make_demand_;
    pool::StartedFor<std::function<void(std::size_t, std::size_t)>> loop_;
};

// The methods `execute(demand, undefined)` and `execute_many(demands, undefined)`.
Ref program_execute(Instance<ProgramRecord>& self, const CallArgs& call);
Ref program_execute_many(Instance<ProgramRecord>& self, const CallArgs& call);

}  // namespace quorrindel::ext
