#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/names.hpp"
#include "core/predicates.hpp"

namespace quorrindel {

// One layer of a variable environment. Environments are immutable chains of layers: a derived
// frame adds one layer over its parent's chain and shares the rest, so deriving copies nothing.
// A layer views its entries in the procedure that set them (a SetEnv or SetFallback map, or the
// cells of a matrix row) and points to its parent in the enclosing frame; both outlive it.
struct EnvLayer {
    // Over: the layer's entries win over everything below it. Under (defaults): they count only
    // where nothing below has the name.
    enum class Order : std::uint8_t { Over, Under };
    enum class Source : std::uint8_t { Map, RowVariables, RowDefaults };

    Order order = Order::Over;
    Source source = Source::Map;
    std::uint32_t count = 0;
    const void* entries = nullptr;  // VariableMap::Entry[count] or MatrixCell[count]
    const EnvLayer* parent = nullptr;
    std::uint64_t own_mask = 0;    // bit (id % 64) of each name in this layer
    std::uint64_t chain_mask = 0;  // the same for this layer and all below it

    // This layer's own entry for `id` (the last of a row's cells naming it), or null.
    const double* find_own(NameId id) const noexcept;
};

// The value of `id` in the environment whose top layer is `top` (null: the empty environment).
// Every Over layer, top down, comes before every Under layer, bottom up: a variable set anywhere
// on the path wins over any default, and an inner default only fills what an outer one lacks.
// The pointer (null: no such variable) lives as long as the layers; the interpreter uses it
// rather than an optional, which costs a store-forwarding stall per lookup on return.
const double* find_variable(const EnvLayer* top, NameId id) noexcept;
inline std::optional<double> lookup(const EnvLayer* top, NameId id) noexcept {
    if (const double* v = find_variable(top, id)) return *v;
    return std::nullopt;
}

class DerivedFrame;

// The context a procedure runs in: its variables and how many backtracking branches enclose it.
// A small value; deriving a frame never changes this one, so a variable set for one sub-procedure
// is seen neither by its siblings nor by its caller.
class ProcessFrame {
public:
    // The root frame: empty environment, level 0.
    ProcessFrame() = default;
    explicit ProcessFrame(const EnvLayer* environment, std::uint8_t backtracking_level = 0) noexcept
        : env_(environment), level_(backtracking_level) {}

    std::optional<double> lookup(NameId id) const noexcept { return ::quorrindel::lookup(env_, id); }
    const double* find_variable(NameId id) const noexcept { return ::quorrindel::find_variable(env_, id); }
    const EnvLayer* environment() const noexcept { return env_; }
    std::uint8_t backtracking_level() const noexcept { return level_; }

    // Entries of `env` set over this environment; same level. `env` must have its names resolved
    // in the registry being run and outlive the derived frame.
    DerivedFrame spawn_with_variables(const VariableMap& env) const noexcept;
    // Entries of `env` only where this environment lacks the name; same level.
    DerivedFrame spawn_with_defaults(const VariableMap& env) const noexcept;
    // The Variable (resp. Default) cells of a matrix row, a later cell winning over an earlier one.
    DerivedFrame spawn_with_row_variables(std::span<const MatrixCell> cells) const noexcept;
    DerivedFrame spawn_with_row_defaults(std::span<const MatrixCell> cells) const noexcept;
    // Same environment, level plus one. Throws BacktrackingTooDeep past 255: a wrapped level would
    // let an inner branch end the search as if it were the outermost one.
    ProcessFrame spawn_backtracking_frame() const;

private:
    const EnvLayer* env_ = nullptr;
    std::uint8_t level_ = 0;
};

// A derived frame together with the layer it added. It refers to itself, so it is neither copied
// nor moved: keep it where the spawn returned it, for as long as the frame is used.
class DerivedFrame {
public:
    DerivedFrame(const ProcessFrame& parent, EnvLayer::Order order, EnvLayer::Source source, const void* entries,
                 std::size_t count) noexcept;
    DerivedFrame(const DerivedFrame&) = delete;
    DerivedFrame& operator=(const DerivedFrame&) = delete;

    const ProcessFrame& frame() const noexcept { return frame_; }
    operator const ProcessFrame&() const noexcept { return frame_; }  // NOLINT: used where a frame is expected

private:
    EnvLayer layer_;
    ProcessFrame frame_;
};

}  // namespace quorrindel
