/*
 * Builds the texts of argument-matching TypeErrors as plain strings. Callers pass the callable's
 * display name from full_callable_name, and join_names quotes and joins the parameter lists used
 * by the missing and positional-only messages.
 */
#pragma once

// Texts of argument-matching errors. Plain C++, so the wording is testable without an interpreter.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorrindel::ext {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
inline std::string join_names(std::span<const std::string> names) {
    std::string out;
    // Two names are joined by ' and ' with no comma, and three or more by ', ' with a final ', and
    // '. For example {a, b, c} gives 'a', 'b', and 'c'. An empty span gives an empty string.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) {
                out += " and ";
            } else {
                out += i + 1 == names.size() ? ", and " : ", ";
            }
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// "Program.execute()" or, without a class, "float_round()".
inline std::string full_callable_name(std::string_view cls, std::string_view fn) {
    std::string out;
    // An empty class name gives only the function name, so no leading dot appears.
    if (!cls.empty()) {
        out += cls;
        out += '.';
    }
    out += fn;
    out += "()";
    return out;
}

// required and positional bound the accepted count, and equal bounds collapse the range. For
// example ("Program.execute()", 1, 3, 4) gives "Program.execute() takes from 1 to 3 positional
// arguments but 4 were given".
inline std::string too_many_positional_message(std::string_view full_name, std::size_t required,
                                               std::size_t positional, std::size_t given) {
    std::string out(full_name);
    if (required == positional) {
        out += " takes " + std::to_string(positional);
    } else {
        out += " takes from " + std::to_string(required) + " to " + std::to_string(positional);
    }
    // Only a given count of exactly 1 takes "was"; zero and larger counts take "were".
    out += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    return out;
}

inline std::string multiple_values_message(std::string_view full_name, std::string_view parameter) {
    return std::string(full_name) + " got multiple values for argument '" + std::string(parameter) + "'";
}

inline std::string unexpected_keyword_message(std::string_view full_name, std::string_view keyword) {
    return std::string(full_name) + " got an unexpected keyword argument '" + std::string(keyword) + "'";
}

inline std::string positional_only_message(std::string_view full_name, std::span<const std::string> names) {
    return std::string(full_name) + " got some positional-only arguments passed as keyword arguments: " +
           join_names(names);
}

// The count comes from the span, so callers pass exactly the missing names. One name gives
// "argument" and more give "arguments".
inline std::string missing_message(std::string_view full_name, std::span<const std::string> names) {
    return std::string(full_name) + " missing " + std::to_string(names.size()) + " required positional " +
           (names.size() == 1 ? "argument" : "arguments") + ": " + join_names(names);
}

}  // namespace quorrindel::ext
