#pragma once

#include <optional>
#include <string_view>

#include "core/types.hpp"

namespace quorrindel {

// The first "name, id" in a UTF-8 text: a run of word characters, digits, '.', '-' and '_', then a comma
// between any white space, then decimal digits (Unicode classes). Nothing when there is none, or when
// that id is not an unsigned 64-bit number written in ASCII digits. Parentheses are the caller's.
std::optional<ExternalObject> find_reference(std::string_view text);

}  // namespace quorrindel
