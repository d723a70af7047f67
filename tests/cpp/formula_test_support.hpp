#pragma once
// Helpers shared by the formula tests: a readable tree text for failure
// messages and a runner for code that must work on a small thread stack.

#include <pthread.h>

#include <charconv>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/formulae/ast.hpp"

namespace quorrindel {

// "Add(a, Neg($1))"-style text; deep trees are cut off so a failing check on a
// huge tree stays readable.
inline void write_tree(const AST& ast, std::string& out, int depth = 0) {
    if (depth > 40) {
        out += "...";
        return;
    }
    if (auto* v = std::get_if<Variable>(&ast.node)) {
        out += "var(" + v->name + ")";
    } else if (auto* s = std::get_if<Substep>(&ast.node)) {
        out += "$" + std::to_string(s->index);
    } else if (auto* l = std::get_if<LiteralNumber>(&ast.node)) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, l->value);
        out.append(buf, r.ptr);
    } else if (auto* b = std::get_if<BinaryOperation>(&ast.node)) {
        static const char* names[] = {"Add", "Sub", "Mult", "Div"};
        out += names[static_cast<int>(b->op)];
        out += "(";
        write_tree(*b->left, out, depth + 1);
        out += ", ";
        write_tree(*b->right, out, depth + 1);
        out += ")";
    } else {
        out += "Neg(";
        write_tree(*std::get<Negation>(ast.node).operand, out, depth + 1);
        out += ")";
    }
}

inline std::string tree_text(const AST& ast) {
    std::string out;
    write_tree(ast, out);
    return out;
}

inline void PrintTo(const AST& ast, std::ostream* os) { *os << tree_text(ast); }

namespace test_trees {
inline AST var(const char* name) { return AST::new_var(name); }
inline AST num(double v) { return AST::new_literal(v); }
inline AST sub(std::uint64_t i) { return AST::new_substep(i); }
inline AST neg(AST a) { return AST(Negation{std::make_unique<AST>(std::move(a))}); }
inline AST add(AST a, AST b) { return AST::new_binary(BinaryOperator::Add, std::move(a), std::move(b)); }
inline AST minus(AST a, AST b) { return AST::new_binary(BinaryOperator::Sub, std::move(a), std::move(b)); }
inline AST mul(AST a, AST b) { return AST::new_binary(BinaryOperator::Mult, std::move(a), std::move(b)); }
inline AST div(AST a, AST b) { return AST::new_binary(BinaryOperator::Div, std::move(a), std::move(b)); }
}  // namespace test_trees

// Runs `fn` on a thread with a 2 MiB stack; exceptions come back to the caller.
inline void run_on_small_stack(const std::function<void()>& fn) {
    struct Job {
        const std::function<void()>* fn;
        std::exception_ptr error;
    } job{&fn, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                (*j->fn)();
            } catch (...) {
                j->error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quorrindel
