// Re-encodes one channel. A value keeps the bit pattern of its source encoding until its operation rewrites it: there
// is no common intermediate form.
#pragma once

#include <optional>

#include "cobj/convert.h"

namespace quor {

// Maps the largest value of one width onto that of another: by multiplier and shift where 64 bits are enough for that.
struct cobj_scale {
  uint64_t multiplier = 1;
  unsigned shift = 0;
  std::optional<double> factor;

  uint32_t apply(uint32_t value, bool round = false) const {
    if (factor) return static_cast<uint32_t>(value * *factor);
    return (value * multiplier + (round ? uint64_t{1} << shift >> 1 : 0)) >> shift;
  }
};

struct ChannelConversion {
  using Operation = uint32_t (*)(uint32_t value, const ChannelConversion& conversion);

  Operation operation;  // Null when the value passes unchanged.
  unsigned source_width;
  unsigned destination_width;
  bool saturate;
  cobj_scale scale;
  double factor;
  uint32_t constant;  // Or the largest result.

  uint32_t apply(uint32_t value) const { return operation ? operation(value, *this) : value; }
};

// `saturate` clamps floats to [0, 1] even when their encoding stays.
CopyResult choose_channel_conversion(ChannelConversion& conversion, const cobj_channel_info& destination,
                                     const cobj_channel_info& source, bool saturate);

}  // namespace quor
