/*
 * Turns the C++ exception being handled into a pending Python error. It rethrows the exception and
 * catches it by type, most specific first, so engine error types derived from std::exception must
 * be caught before the generic branch. The guard templates call it from their catch-all blocks.
 */
#include "ext/binding/guard.hpp"

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>

#include "core/fault.hpp"
#include "core/limits.hpp"
#include "ext/binding/errors.hpp"

namespace quorrindel::ext {

void set_error_from_current_exception() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const PythonError&) {
        // Returning null with no error set is itself an interpreter error, so a bare PythonError
        // is given a SystemError instead.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "native code failed without setting an exception");
        }
    } catch (const Fault& fault) {
        set_native_fault(fault);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    // Engine error types that stand for a Python exception, before the catch-all below.
    catch (const NestingTooDeep& error) {
        PyErr_SetString(PyExc_RecursionError, error.what());
    } catch (const BacktrackingTooDeep& error) {
        PyErr_SetString(PyExc_OverflowError, error.what());
    } catch (const std::exception& error) {
        const std::string text = error.what();
        report_fault(text, std::source_location::current());
        set_native_fault(Fault(text));
    } catch (...) {
        report_fault(std::nullopt, std::source_location::current());
        set_native_fault(Fault(std::nullopt));
    }
}

}  // namespace quorrindel::ext
