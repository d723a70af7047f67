/*
 * Builds variable environments as chains of layers and looks names up in them. A DerivedFrame's
 * constructor adds one layer over the parent frame's chain. It records a 64-bit mask of its own
 * names and of the whole chain below. find_variable walks the chain from the top, using the masks
 * to skip layers and to stop early. find_own then confirms an actual name match. Over layers
 * return at the first hit, while Under hits are remembered as fallbacks.
 */
#include "core/frame.hpp"

#include <memory>
#include <type_traits>
#include <variant>

#include "core/limits.hpp"

namespace quorrindel {

namespace {

// Ids that differ by a multiple of 64 share a bit, as 3 and 67 do. A set bit therefore only means
// "maybe here", and find_own must confirm.
constexpr std::uint64_t bit_of(NameId id) noexcept { return std::uint64_t{1} << (id & 63u); }

template <class Cell>
const double* find_in_cells(const MatrixCell* cells, std::uint32_t count, NameId id) noexcept {
    // Scans from the last cell, so a later cell naming the id wins.
    for (std::uint32_t i = count; i-- > 0;) {
        if (const auto* c = std::get_if<Cell>(&cells[i].kind); c != nullptr && c->name.id == id) return &c->value;
    }
    return nullptr;
}

template <class Cell>
std::uint64_t mask_of_cells(const MatrixCell* cells, std::size_t count) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* c = std::get_if<Cell>(&cells[i].kind)) mask |= bit_of(c->name.id);
    }
    return mask;
}

}  // namespace

const double* EnvLayer::find_own(NameId id) const noexcept {
    switch (source) {
        case Source::Map: {
            const auto* e = static_cast<const VariableMap::Entry*>(entries);
            // A map is scanned from the front, so its first entry with the id is returned.
            for (std::uint32_t i = 0; i < count; ++i) {
                if (e[i].name.id == id) return &e[i].value;
            }
            return nullptr;
        }
        case Source::RowVariables:
            return find_in_cells<matrix_cell::Variable>(static_cast<const MatrixCell*>(entries), count, id);
        case Source::RowDefaults:
            return find_in_cells<matrix_cell::Default>(static_cast<const MatrixCell*>(entries), count, id);
    }
    return nullptr;
}

const double* find_variable(const EnvLayer* top, NameId id) noexcept {
    const std::uint64_t bit = bit_of(id);
    const double* fallback = nullptr;
    // Once a layer's chain_mask lacks the bit, no layer from there down has the name, so the walk
    // stops.
    for (const EnvLayer* layer = top; layer != nullptr && (layer->chain_mask & bit) != 0; layer = layer->parent) {
        if ((layer->own_mask & bit) == 0) continue;
        const double* hit = layer->find_own(id);
        if (hit == nullptr) continue;
        // An Over hit wins even below an Under one. With a top Under layer x=1 over an Over layer
        // x=2, the result is 2.
        if (layer->order == EnvLayer::Order::Over) return hit;
        fallback = hit;  // a deeper default takes precedence over a shallower one
    }
    return fallback;
}

DerivedFrame::DerivedFrame(const ProcessFrame& parent, EnvLayer::Order order, EnvLayer::Source source,
                           const void* entries, std::size_t count) noexcept
    : frame_(parent) {
    // With no entries, or no cells of this kind, frame_ stays a copy of the parent and layer_ is
    // left unused.
    if (count == 0) return;  // nothing to add: share the parent's chain
    layer_.order = order;
    layer_.source = source;
    layer_.count = static_cast<std::uint32_t>(count);
    layer_.entries = entries;
    layer_.parent = parent.environment();
    switch (source) {
        case EnvLayer::Source::Map: {
            const auto* e = static_cast<const VariableMap::Entry*>(entries);
            for (std::size_t i = 0; i < count; ++i) layer_.own_mask |= bit_of(e[i].name.id);
            break;
        }
        case EnvLayer::Source::RowVariables:
            layer_.own_mask = mask_of_cells<matrix_cell::Variable>(static_cast<const MatrixCell*>(entries), count);
            break;
        case EnvLayer::Source::RowDefaults:
            layer_.own_mask = mask_of_cells<matrix_cell::Default>(static_cast<const MatrixCell*>(entries), count);
            break;
    }
    if (layer_.own_mask == 0) return;  // a row without cells of this kind
    // Including the parent's chain_mask lets find_variable stop as soon as the bit is absent.
    layer_.chain_mask = layer_.own_mask | (layer_.parent != nullptr ? layer_.parent->chain_mask : 0);
    // frame_ now points at layer_ inside this object, which is why the object is neither copied
    // nor moved.
    frame_ = ProcessFrame(&layer_, parent.backtracking_level());
}

DerivedFrame ProcessFrame::spawn_with_variables(const VariableMap& env) const noexcept {
    // The entries are read through a pointer to the first element and a count, so the map's
    // entries must be contiguous.
    return DerivedFrame(*this, EnvLayer::Order::Over, EnvLayer::Source::Map, std::to_address(env.begin()), env.size());
}

DerivedFrame ProcessFrame::spawn_with_defaults(const VariableMap& env) const noexcept {
    return DerivedFrame(*this, EnvLayer::Order::Under, EnvLayer::Source::Map, std::to_address(env.begin()),
                        env.size());
}

DerivedFrame ProcessFrame::spawn_with_row_variables(std::span<const MatrixCell> cells) const noexcept {
    return DerivedFrame(*this, EnvLayer::Order::Over, EnvLayer::Source::RowVariables, cells.data(), cells.size());
}

DerivedFrame ProcessFrame::spawn_with_row_defaults(std::span<const MatrixCell> cells) const noexcept {
    return DerivedFrame(*this, EnvLayer::Order::Under, EnvLayer::Source::RowDefaults, cells.data(), cells.size());
}

ProcessFrame ProcessFrame::spawn_backtracking_frame() const {
    // At 255 the increment would wrap to 0, so it throws instead.
    if (level_ == UINT8_MAX) throw BacktrackingTooDeep();
    return ProcessFrame(env_, static_cast<std::uint8_t>(level_ + 1));
}

}  // namespace quorrindel
