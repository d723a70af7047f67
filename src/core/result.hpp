#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/vm_error.hpp"

namespace quorrindel {

// The outcome of a procedure that ran to an end: a value, or undefined with an optional message
// (a title given by the program or a fixed failure text).
class ProcessResult {
public:
    enum class Kind : std::uint8_t { Undefined = 0, Value = 1 };

    static ProcessResult value(double f) noexcept { return ProcessResult(Kind::Value, f); }
    // Undefined without a message.
    static ProcessResult undefined() noexcept { return ProcessResult(Kind::Undefined, 0.0); }
    static ProcessResult undefined(std::optional<std::string> message);
    static ProcessResult annotated_undefined(std::string message);

    ProcessResult(const ProcessResult& other);
    ProcessResult& operator=(const ProcessResult& other);
    ProcessResult(ProcessResult&&) noexcept = default;
    ProcessResult& operator=(ProcessResult&&) noexcept = default;
    ~ProcessResult() = default;

    Kind kind() const noexcept { return kind_; }
    bool is_value() const noexcept { return kind_ == Kind::Value; }
    bool is_undefined() const noexcept { return kind_ == Kind::Undefined; }
    // The float of a value (0.0 for an undefined result).
    double as_value() const noexcept { return number_; }
    // The message of an undefined result; null when it has none, and for a value.
    const std::string* message() const noexcept { return message_.get(); }

    // Consumes the result: the float of a value, or the optional message of an undefined result.
    std::variant<double, std::optional<std::string>> map_result() &&;

    // Arithmetic: two values combine by plain float rules (division by zero gives an infinity or
    // NaN); otherwise the left operand if it is undefined, else the right one, message included.
    friend ProcessResult operator+(ProcessResult l, ProcessResult r) noexcept { return combine<Op::Add>(l, r); }
    friend ProcessResult operator-(ProcessResult l, ProcessResult r) noexcept { return combine<Op::Sub>(l, r); }
    friend ProcessResult operator*(ProcessResult l, ProcessResult r) noexcept { return combine<Op::Mul>(l, r); }
    friend ProcessResult operator/(ProcessResult l, ProcessResult r) noexcept { return combine<Op::Div>(l, r); }
    // A value changes sign; an undefined result stays as it is.
    friend ProcessResult operator-(ProcessResult a) noexcept {
        if (a.is_value()) a.number_ = -a.number_;
        return a;
    }

private:
    enum class Op : std::uint8_t { Add, Sub, Mul, Div };

    ProcessResult(Kind kind, double number) noexcept : number_(number), kind_(kind) {}

    template <Op op>
    void assign(ProcessResult& right) noexcept {
        if (is_value() && right.is_value()) {
            if constexpr (op == Op::Add) number_ += right.number_;
            if constexpr (op == Op::Sub) number_ -= right.number_;
            if constexpr (op == Op::Mul) number_ *= right.number_;
            if constexpr (op == Op::Div) number_ /= right.number_;
        } else if (is_value()) {
            *this = std::move(right);
        }
        // An undefined left operand wins as it is.
    }

    template <Op op>
    static ProcessResult combine(ProcessResult& l, ProcessResult& r) noexcept {
        l.assign<op>(r);
        return std::move(l);
    }

    double number_ = 0.0;
    std::unique_ptr<std::string> message_;  // undefined results only; null: no message
    Kind kind_ = Kind::Undefined;
};

// Why a procedure did not end with a result: the signal that asks the nearest enclosing
// backtracking branch to try its next branch, or a registry error. Never leaves the engine.
struct ProcessError {
    enum class Kind : std::uint8_t { BacktrackingSignal = 0, Error = 1 };
    Kind kind = Kind::BacktrackingSignal;
    VMError error{};  // Error only

    static ProcessError BacktrackingSignal() noexcept { return {}; }
    static ProcessError Error(VMError e) noexcept { return {Kind::Error, e}; }

    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// What running a procedure gives: a result or an error.
using ProcessOutcome = std::variant<ProcessResult, ProcessError>;

}  // namespace quorrindel
