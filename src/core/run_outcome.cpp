/*
 * Turns an interpreter outcome into the engine's outward forms, and builds message text only here.
 * to_outcome maps a signal or a missing procedure to an error and hands every other kind to
 * to_result, which reads the union member that its kind selects.
 */
#include "core/run_outcome.hpp"

namespace quorrindel {

ProcessResult RunOutcome::to_result(const NameTable& names) const {
    switch (kind_) {
        case Kind::Value: return ProcessResult::value(number_);
        case Kind::Titled: return ProcessResult::undefined(*title_);
        case Kind::Fixed: return ProcessResult::annotated_undefined(fixed_);
        case Kind::MissingAttribute: return ProcessResult::annotated_undefined("Missing attribute " + *name_);
        case Kind::WrongType: return ProcessResult::annotated_undefined("Attribute " + *name_ + " had the wrong type");
        case Kind::MissingVariable:
            // The message is spelled so on purpose: callers match it.
            return ProcessResult::annotated_undefined("Varible " + std::string(names.text(id_)) + " is missing");
        case Kind::MissingSubstep: return ProcessResult::annotated_undefined("IndexError " + std::to_string(count_));
        case Kind::Signal:
        // These two kinds have no result form. to_outcome catches them first, so they reach here
        // only through a direct call and get the generic message.
        case Kind::MissingProcedure: break;
    }
    return ProcessResult::annotated_undefined("An error occurred");
}

ProcessOutcome RunOutcome::to_outcome(const NameTable& names) const {
    if (kind_ == Kind::Signal) return ProcessError::BacktrackingSignal();
    if (kind_ == Kind::MissingProcedure) return ProcessError::Error(VMError::MissingProcedure(count_));
    return to_result(names);
}

}  // namespace quorrindel
