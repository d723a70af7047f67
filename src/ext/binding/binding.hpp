#pragma once

// The binding layer every class of the module is built on. A class declares its record, a static
// parameter description per callable, and converts each parameter with one call:
//
//   struct MatrixRowRecord { std::vector<Condition> conditions; /* ... */ };
//   template <> struct PyClass<MatrixRowRecord> {
//       static constexpr const char* name = "quorrindel.MatrixRow";
//       static ClassSpec spec();
//   };
//
//   Ref add_variable(Instance<MatrixRowRecord>& self, const CallArgs& call) {
//       static constexpr auto sig = signature("MatrixRow", "add_variable", {"name", "value"});
//       Arguments args(sig, call);           // TypeError for wrong counts and keywords
//       auto row = self.borrow_mut();         // before any conversion; "Already borrowed"
//       auto name = args.get<std::string>(0); // a failure gets the note "while processing 'name'"
//       auto value = args.get<double>(1);
//       row->variables.emplace_back(std::move(name), value);
//       return none();
//   }
//   Ref construct(PyTypeObject* type, const CallArgs& call) {
//       static constexpr auto sig = signature("MatrixRow", "__new__");
//       Arguments args(sig, call);
//       return new_instance(type, MatrixRowRecord{});
//   }
//   PyMethodDef methods[] = {method<add_variable>("add_variable", "add_variable($self, name, value)\n--\n\n"), {}};
//   ClassSpec PyClass<MatrixRowRecord>::spec() {
//       return {.doc = "MatrixRow()\n--\n\n", .constructor = new_slot<construct>, .methods = methods};
//   }
//
// and src/lib.cpp registers it with `register_class<MatrixRowRecord>(module)` at its place.
// Engine exceptions that stand for a Python exception are mapped in guard.cpp.

#include "ext/binding/arguments.hpp"
#include "ext/binding/callables.hpp"
#include "ext/binding/convert.hpp"
#include "ext/binding/errors.hpp"
#include "ext/binding/guard.hpp"
#include "ext/binding/instance.hpp"
#include "ext/binding/module.hpp"
#include "ext/binding/python.hpp"
#include "ext/binding/type_object.hpp"
