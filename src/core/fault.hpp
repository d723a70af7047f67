#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace quorrindel {

// Text of a fault that carries none, wherever a text has to be shown.
inline constexpr std::string_view kFaultFallbackText = "native code failed with an internal fault";

// A broken invariant: the current call cannot go on. Raise it with `fault`, which writes the report
// to standard error first. Pool workers catch it and the batch rethrows it on the caller's thread; the
// Python layer's fault guard turns it into `quorrindel.NativeFault`. Constructing one directly writes
// no report: that is for continuing a fault that was already reported elsewhere.
class Fault : public std::exception {
public:
    explicit Fault(std::optional<std::string> text,
                   std::source_location where = std::source_location::current());

    const char* what() const noexcept override;
    const std::optional<std::string>& text() const noexcept { return text_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::optional<std::string> text_;
    std::source_location where_;
};

// Reports the fault on standard error, then throws it.
[[noreturn]] void fault(std::string_view text,
                        std::source_location where = std::source_location::current());
[[noreturn]] void fault(std::source_location where = std::source_location::current());

// Writes the report of a fault raised at `where`: blank line, thread and location, the text, and on the
// first fault of the process either a hint on QUORRINDEL_BACKTRACE or, when it is on, a backtrace.
void report_fault(const std::optional<std::string>& text, const std::source_location& where);

// The thread as the report names it: "main", the name the thread gave itself, or "<unnamed>".
std::string current_thread_name();

}  // namespace quorrindel
