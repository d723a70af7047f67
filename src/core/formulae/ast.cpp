/*
 * Gives the formula tree its copy, move, destruction, comparison and sub-step search, each driven
 * by a loop or an explicit stack instead of recursion. Destruction and move assignment go through
 * release, which hands each child to free_tree. free_tree detaches a node's children before
 * deleting it, so the ~AST that runs for that node finds nothing left to free. Formula::from_code
 * runs the parser and keeps either the tree with the source text or the error text.
 */
#include "core/formulae/ast.hpp"

#include "core/formulae/parser.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace quorrindel {

namespace {

// Frees a tree without recursion and without allocating: a binary node whose
// left child is itself binary is rotated right, so the walk only ever descends
// left and every node is deleted once its left side is gone.
void free_tree(std::unique_ptr<AST> cur) noexcept {
    while (cur) {
        if (auto* bin = std::get_if<BinaryOperation>(&cur->node)) {
            if (!bin->left) {
                // The left side is done, so the walk goes on down the right child. Assigning to
                // cur deletes the current node, whose children are both null by now.
                std::unique_ptr<AST> next = std::move(bin->right);
                cur = std::move(next);
                continue;
            }
            std::unique_ptr<AST> left = std::move(bin->left);
            if (auto* lbin = std::get_if<BinaryOperation>(&left->node)) {
                // This is a right rotation: the left child's right subtree becomes cur's left, cur
                // hangs as the left child's right, and the left child becomes cur. Nothing is
                // deleted or allocated.
                bin->left = std::move(lbin->right);
                lbin->right = std::move(cur);
                cur = std::move(left);
            } else if (auto* lneg = std::get_if<Negation>(&left->node)) {
                // A negation on the left is bypassed: its operand takes its place, and the empty
                // negation node is deleted at the end of this block.
                bin->left = std::move(lneg->operand);
            }
            // `left`, now without children, is deleted here.
        } else if (auto* neg = std::get_if<Negation>(&cur->node)) {
            std::unique_ptr<AST> next = std::move(neg->operand);
            cur = std::move(next);
        } else {
            cur.reset();
        }
    }
}

// Detaches and frees the children of a node, leaving it a shallow shell.
void release(AST::Node& node) noexcept {
    if (auto* bin = std::get_if<BinaryOperation>(&node)) {
        free_tree(std::move(bin->left));
        free_tree(std::move(bin->right));
    } else if (auto* neg = std::get_if<Negation>(&node)) {
        free_tree(std::move(neg->operand));
    }
}

}  // namespace

AST::AST(const AST& other) : node(LiteralNumber{0.0}) {
    // If an allocation fails midway, the partly built tree holds only complete
    // nodes and placeholder leaves, and member destruction frees it iteratively.
    std::vector<std::pair<const AST*, AST*>> stack{{&other, this}};
    while (!stack.empty()) {
        auto [src, dst] = stack.back();
        stack.pop_back();
        if (auto* bin = std::get_if<BinaryOperation>(&src->node)) {
            // Both children start as placeholder literals, so the node is complete before anything
            // is copied into them. Right is pushed before left, so the left side is copied first.
            auto& out = dst->node.emplace<BinaryOperation>(
                BinaryOperation{bin->op, std::make_unique<AST>(), std::make_unique<AST>()});
            stack.emplace_back(bin->right.get(), out.right.get());
            stack.emplace_back(bin->left.get(), out.left.get());
        } else if (auto* neg = std::get_if<Negation>(&src->node)) {
            auto& out = dst->node.emplace<Negation>(Negation{std::make_unique<AST>()});
            stack.emplace_back(neg->operand.get(), out.operand.get());
        } else if (auto* var = std::get_if<Variable>(&src->node)) {
            dst->node = *var;
        } else if (auto* sub = std::get_if<Substep>(&src->node)) {
            dst->node = *sub;
        } else {
            dst->node = std::get<LiteralNumber>(src->node);
        }
    }
}

AST::AST(AST&& other) noexcept : node(std::move(other.node)) { other.node = LiteralNumber{0.0}; }

AST& AST::operator=(const AST& other) {
    if (this != &other) {
        // The copy is made first, then a noexcept move, so if copying throws, *this is left as it
        // was.
        AST copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AST& AST::operator=(AST&& other) noexcept {
    // Take the new content first: `other` may live inside the tree being replaced.
    Node incoming = std::move(other.node);
    // If `other` sat inside the old tree, its placeholder is freed with it below. A self-move also
    // keeps its content, since the content is taken out before release and put back after.
    other.node = LiteralNumber{0.0};
    release(node);
    node = std::move(incoming);
    return *this;
}

AST::~AST() { release(node); }

AST AST::new_binary(BinaryOperator op, AST left, AST right) {
    return AST(BinaryOperation{op, std::make_unique<AST>(std::move(left)), std::make_unique<AST>(std::move(right))});
}

AST AST::negate(AST expr) {
    if (auto* lit = std::get_if<LiteralNumber>(&expr.node)) {
        // A literal just flips its sign: negate(2.5) gives the literal -2.5 with no new node.
        lit->value = -lit->value;
        return expr;
    }
    if (auto* neg = std::get_if<Negation>(&expr.node)) {
        // The operand is moved out, and the emptied Negation in expr is destroyed on return, so
        // negate(negate(x)) gives x.
        AST inner = std::move(*neg->operand);
        return inner;
    }
    return AST(Negation{std::make_unique<AST>(std::move(expr))});
}

std::uint64_t AST::max_substep_index() const {
    std::uint64_t best = 0;
    std::vector<const AST*> stack{this};
    while (!stack.empty()) {
        const AST* n = stack.back();
        stack.pop_back();
        if (auto* sub = std::get_if<Substep>(&n->node)) {
            // Keeps the largest index seen, so a tree with $2 and $5 gives 5.
            best = std::max(best, sub->index);
        } else if (auto* bin = std::get_if<BinaryOperation>(&n->node)) {
            stack.push_back(bin->right.get());
            stack.push_back(bin->left.get());
        } else if (auto* neg = std::get_if<Negation>(&n->node)) {
            stack.push_back(neg->operand.get());
        }
    }
    return best;
}

bool operator==(const AST& a, const AST& b) {
    std::vector<std::pair<const AST*, const AST*>> stack{{&a, &b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        // Because the alternatives match here, the std::get calls on y below never throw.
        if (x->node.index() != y->node.index()) return false;
        if (auto* bx = std::get_if<BinaryOperation>(&x->node)) {
            auto& by = std::get<BinaryOperation>(y->node);
            if (bx->op != by.op) return false;
            stack.emplace_back(bx->right.get(), by.right.get());
            stack.emplace_back(bx->left.get(), by.left.get());
        } else if (auto* nx = std::get_if<Negation>(&x->node)) {
            stack.emplace_back(nx->operand.get(), std::get<Negation>(y->node).operand.get());
        } else if (auto* vx = std::get_if<Variable>(&x->node)) {
            if (vx->name != std::get<Variable>(y->node).name) return false;
        } else if (auto* sx = std::get_if<Substep>(&x->node)) {
            if (sx->index != std::get<Substep>(y->node).index) return false;
        } else {
            auto lx = std::get<LiteralNumber>(x->node).value;
            auto ly = std::get<LiteralNumber>(y->node).value;
            if (std::bit_cast<std::uint64_t>(lx) != std::bit_cast<std::uint64_t>(ly)) return false;
        }
    }
    return true;
}

std::variant<Formula, std::string> Formula::from_code(std::string_view code) {
    auto parsed = FormulaParser().parse(code);
    // On failure only the ParseError's debug text is kept; on success the source is kept byte for
    // byte beside the tree.
    if (auto* err = std::get_if<ParseError>(&parsed)) return err->debug_text();
    return Formula{std::string(code), std::move(std::get<AST>(parsed))};
}

}  // namespace quorrindel
