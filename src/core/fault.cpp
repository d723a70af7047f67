/*
 * Reports internal faults on standard error, then throws them as Fault. fault() has report_fault
 * name the thread and source location, then throws a Fault carrying the same text. The first fault
 * in the process, across all threads, also gets a backtrace hint, or a backtrace when
 * QUORRINDEL_BACKTRACE is set to anything but "0".
 */
#include "core/fault.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorrindel {

namespace {

// Cleared by the first report; because it is read with exchange, exactly one report across all
// threads counts as the first.
std::atomic<bool> first_fault{true};

bool backtrace_enabled() {
    const char* setting = std::getenv("QUORRINDEL_BACKTRACE");
    return setting != nullptr && std::strcmp(setting, "0") != 0;
}

// Paths in source locations are absolute build paths; the part from "src/" on is what a reader needs.
std::string_view short_path(std::string_view path) {
    // The last "/src/" wins and its leading slash is dropped, so "/b/x/src/core/fault.cpp" becomes
    // "src/core/fault.cpp"; a path without it is shown whole.
    auto at = path.rfind("/src/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

void write_all(std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text, so the loop writes the rest. An interrupted call
        // is repeated, and any other error drops the rest silently.
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Fault::Fault(std::optional<std::string> text, std::source_location where)
    : text_(std::move(text)), where_(where) {}

const char* Fault::what() const noexcept {
    return text_ ? text_->c_str() : kFaultFallbackText.data();
}

std::string current_thread_name() {
    if (::gettid() == ::getpid()) return "main";
    // A new thread inherits the process's name; only a name it set itself counts as its own.
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
    std::string inherited(program_invocation_short_name);
    // Linux keeps thread names to 15 bytes, so the process name is cut to that length before
    // comparing.
    if (inherited.size() > 15) inherited.resize(15);
    if (inherited == name) return "<unnamed>";
    return name;
}

void report_fault(const std::optional<std::string>& text, const std::source_location& where) {
    std::string report = "\nthread '";
    report += current_thread_name();
    report += "' (";
    report += std::to_string(::gettid());
    report += ") faulted at ";
    report += short_path(where.file_name());
    report += ':';
    report += std::to_string(where.line());
    report += ':';
    report += std::to_string(where.column());
    report += ":\n";
    report += text ? std::string_view(*text) : kFaultFallbackText;
    report += '\n';
    const bool first = first_fault.exchange(false);
    const bool with_backtrace = first && backtrace_enabled();
    if (first && !with_backtrace)
        report += "note: run with `QUORRINDEL_BACKTRACE=1` in the environment to display a backtrace\n";
    if (with_backtrace) report += "stack backtrace:\n";
    write_all(report);
    if (with_backtrace) {
        void* frames[128];
        // At most 128 frames; backtrace_symbols_fd writes each symbolized frame straight to the
        // descriptor.
        int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }
}

void fault(std::string_view text, std::source_location where) {
    std::optional<std::string> owned{std::string(text)};
    report_fault(owned, where);
    throw Fault(std::move(owned), where);
}

void fault(std::source_location where) {
    report_fault(std::nullopt, where);
    throw Fault(std::nullopt, where);
}

}  // namespace quorrindel
