#pragma once

// The interpreter's working form of an outcome: two machine words, trivially copied, so that results
// travel up a procedure chain in registers. An undefined result keeps what its message is made of (a
// title or name owned by the registry, a number) and its text is built only when the run hands the
// result out, so pricing allocates nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/names.hpp"
#include "core/result.hpp"
#include "core/vm_error.hpp"

namespace quorrindel {

class RunOutcome {
public:
    // A full word: the kind is always stored whole, so reading an outcome back never waits on a
    // partial store.
    enum class Kind : std::uint64_t {
        Value,             // number_
        Titled,            // title_: the program's optional title (absent: no message)
        Fixed,             // fixed_: a message of the engine's own
        MissingAttribute,  // name_
        WrongType,         // name_
        MissingVariable,   // id_
        MissingSubstep,    // count_: the sub-step number
        Signal,            // the backtracking signal
        MissingProcedure,  // count_: the index
    };

    RunOutcome() noexcept : RunOutcome(Kind::Value) {}
    static RunOutcome value(double x) noexcept { return RunOutcome(Kind::Value).with_number(x); }
    static RunOutcome titled(const std::optional<std::string>& title) noexcept {
        RunOutcome r(Kind::Titled);
        r.title_ = &title;
        return r;
    }
    static RunOutcome fixed(const char* message) noexcept {
        RunOutcome r(Kind::Fixed);
        r.fixed_ = message;
        return r;
    }
    static RunOutcome missing_attribute(const std::string& name) noexcept { return named(Kind::MissingAttribute, name); }
    static RunOutcome wrong_type(const std::string& name) noexcept { return named(Kind::WrongType, name); }
    static RunOutcome missing_variable(NameId id) noexcept {
        RunOutcome r(Kind::MissingVariable);
        r.id_ = id;
        return r;
    }
    static RunOutcome missing_substep(std::uint64_t n) noexcept { return counted(Kind::MissingSubstep, n); }
    static RunOutcome signal() noexcept { return RunOutcome(Kind::Signal); }
    static RunOutcome missing_procedure(ProcedureIndex index) noexcept {
        return counted(Kind::MissingProcedure, index);
    }

    Kind kind() const noexcept { return kind_; }
    bool is_value() const noexcept { return kind_ == Kind::Value; }
    // A backtracking signal or a registry error: no result.
    bool is_error() const noexcept { return kind_ >= Kind::Signal; }
    bool is_signal() const noexcept { return kind_ == Kind::Signal; }
    double number() const noexcept { return number_; }

    // Formula arithmetic on results: two values combine by `op`; otherwise the left operand if it is
    // undefined, else the right one.
    template <class Op>
    void combine(const RunOutcome& right, Op op) noexcept {
        if (!is_value()) return;
        if (right.is_value()) {
            number_ = op(number_, right.number_);
        } else {
            *this = right;
        }
    }
    void negate() noexcept {
        if (is_value()) number_ = -number_;
    }

    // The engine's outward forms; messages are spelled here. `names` is the registry's name table.
    ProcessResult to_result(const NameTable& names) const;  // not for errors
    ProcessOutcome to_outcome(const NameTable& names) const;

private:
    explicit RunOutcome(Kind kind) noexcept : number_(0.0), kind_(kind) {}
    RunOutcome with_number(double x) noexcept {
        number_ = x;
        return *this;
    }
    static RunOutcome named(Kind kind, const std::string& name) noexcept {
        RunOutcome r(kind);
        r.name_ = &name;
        return r;
    }
    static RunOutcome counted(Kind kind, std::uint64_t n) noexcept {
        RunOutcome r(kind);
        r.count_ = n;
        return r;
    }

    union {
        double number_;
        const std::optional<std::string>* title_;
        const char* fixed_;
        const std::string* name_;
        NameId id_;
        std::uint64_t count_;
    };
    Kind kind_;
};

static_assert(std::is_trivially_copyable_v<RunOutcome> && sizeof(RunOutcome) == 16);

}  // namespace quorrindel
