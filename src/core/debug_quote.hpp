#pragma once

#include <string>
#include <string_view>

namespace quorrindel {

// A text in double quotes as debug texts show it: quotes, backslashes and the usual controls
// escaped, characters that would not print (and combining marks) as \u{hex}. Shared by the
// value texts and the formula parse errors, which must quote alike.
std::string debug_quote(std::string_view text);

}  // namespace quorrindel
