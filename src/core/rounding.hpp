#pragma once

namespace quorrindel {

enum class RoundingMethod { UP, DOWN, HALF_UP };

}  // namespace quorrindel
