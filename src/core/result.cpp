/*
 * Builds undefined results with messages, deep-copies a result's message on copy, and consumes a
 * result into its float or optional message.
 */
#include "core/result.hpp"

#include <utility>

namespace quorrindel {

ProcessResult ProcessResult::undefined(std::optional<std::string> message) {
    ProcessResult r = undefined();
    // An empty optional leaves message_ null, the same result as undefined() without arguments.
    if (message) r.message_ = std::make_unique<std::string>(std::move(*message));
    return r;
}

ProcessResult ProcessResult::annotated_undefined(std::string message) {
    ProcessResult r = undefined();
    r.message_ = std::make_unique<std::string>(std::move(message));
    return r;
}

ProcessResult::ProcessResult(const ProcessResult& other)
    : number_(other.number_),
      message_(other.message_ ? std::make_unique<std::string>(*other.message_) : nullptr),
      kind_(other.kind_) {}

ProcessResult& ProcessResult::operator=(const ProcessResult& other) {
    if (this != &other) {
        // Copying first, then moving in, leaves *this unchanged if allocating the message copy
        // throws.
        ProcessResult copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::variant<double, std::optional<std::string>> ProcessResult::map_result() && {
    if (is_value()) return number_;
    // The message is moved out, which is why this needs an rvalue result.
    if (message_) return std::optional<std::string>(std::move(*message_));
    return std::optional<std::string>();
}

}  // namespace quorrindel
