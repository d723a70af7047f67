/*
 * Formats a registry build error as text that names its kind and its procedure index.
 */
#include "core/vm_error.hpp"

namespace quorrindel {

std::string message(const VMError& error) {
    switch (error.kind) {
        case VMError::Kind::DuplicatedProcedure:
            return "Duplicated procedure index: " + std::to_string(error.index);
        case VMError::Kind::MissingProcedure:
            return "Missing procedure index " + std::to_string(error.index);
    }
    // Reached only for a kind outside the enum, and gives empty text.
    return {};
}

}  // namespace quorrindel
