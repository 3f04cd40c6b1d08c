// Each export's frame values: at entry, when the guard or its own checks fail, on an exception.
#pragma once

#include "frame/frame.h"

namespace orv {

// The four order and setting commands report 1.0 whether or not a text went out; 0.0 only on a
// failure.
constexpr ExportValues kCommandValues{0.0f, 1.0f, 0.0f};
// The two control commands differ only in their exception value.
constexpr ExportValues kControlValues{0.0f, 1.0f, -1.0f};
constexpr ExportValues kQueryValues{-10000.0f, -10000.0f, -10000.0f};
// Host files and memory stores.
constexpr ExportValues kFileValues{0.0f, 0.0f, -1.0f};
constexpr ExportValues kRandomValues{0.0f, 0.0f, 0.0f};

}  // namespace orv
