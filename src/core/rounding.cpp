#include "core/rounding.hpp"
