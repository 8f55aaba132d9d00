/*
 * Converts arrays of state values from the type they are stored in to the type a query asks for.
 * gles_convert_values copies equal types as they are and otherwise converts one element at a time.
 * If either side is Float or Fixed, the element passes through a float; other pairs pass through
 * 64 integer bits, which keeps them exact. Values outside the range of the destination are mostly
 * saturated rather than wrapped. No state is kept, and loads and stores need no alignment.
 */
#include "gles/context/state/values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cutils/bits.h"

namespace quor {
namespace {

using enum gles_value_type;

constexpr float kFixedOne = 65536;
// Double, because a float would round 2147483647 up to 2147483648. The 64-bit scaled types use the
// same scales, so 1.0 becomes 2147483647 there as well.
constexpr double kSignedScale = INT32_MAX;
constexpr double kUnsignedScale = UINT32_MAX;

// Of an integer or boolean, widened to 64 bits.
uint64_t read_integer(const void* source, gles_value_type type) {
  if (type == Boolean) return load_unaligned<GLboolean>(source) != 0;
  // Going through int64_t extends the sign: -1 becomes 64 one bits, which the signed casts further
  // on turn back into -1.
  if (type == Int || type == ScaledInt) return int64_t{load_unaligned<int32_t>(source)};
  return type == Uint || type == ScaledUint ? load_unaligned<uint32_t>(source) : load_unaligned<uint64_t>(source);
}

float read_float(const void* source, gles_value_type type) {
  if (type == Float) return load_unaligned<float>(source);
  if (type == Fixed) return gles_fixed_to_float(load_unaligned<GLfixed>(source));
  uint64_t bits = read_integer(source, type);
  if (type == ScaledInt || type == ScaledInt64) return static_cast<int64_t>(bits) / kSignedScale;
  if (type == ScaledUint || type == ScaledUint64) return bits / kUnsignedScale;
  return type == Int || type == Int64 ? static_cast<float>(static_cast<int64_t>(bits)) : static_cast<float>(bits);
}

template <typename T>
T saturate(double value) {
  // All the range checks come before the cast, since casting a NaN or an out-of-range double to an
  // integer is undefined. INT64_MAX rounds to 2^63 as a double, which >= still catches.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return value >= static_cast<double>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                     : static_cast<T>(value);
}

// The remainder is exact, so the thread's rounding mode has no say.
double round_half_even(float value) {
  // Ties go to the even neighbour: 2.5 leaves 0.5 and gives 2, 3.5 leaves -0.5 and gives 4.
  // Infinities skip this, as their remainder is NaN and would end as 0 instead of the limit.
  return std::isfinite(value) ? value - std::remainder(double{value}, 1.0) : value;
}

void write_float(void* destination, gles_value_type type, float value) {
  // Used by the scaled types alone. A NaN passes through the clamp and becomes 0 in saturate, as
  // does a negative value for an unsigned type.
  double unit = std::clamp<double>(value, -1, 1);
  switch (type) {
    case Float: return store_unaligned(destination, value);
    case Boolean: return store_unaligned<GLboolean>(destination, value != 0);
    case Fixed: return store_unaligned(destination, saturate<GLfixed>(value * kFixedOne));
    case Int: return store_unaligned(destination, saturate<int32_t>(round_half_even(value)));
    case Uint: return store_unaligned(destination, saturate<uint32_t>(round_half_even(value)));
    case Int64: return store_unaligned(destination, saturate<int64_t>(round_half_even(value)));
    case Uint64: return store_unaligned(destination, saturate<uint64_t>(round_half_even(value)));
    case ScaledInt: return store_unaligned(destination, saturate<int32_t>(unit * kSignedScale));
    case ScaledUint: return store_unaligned(destination, saturate<uint32_t>(unit * kUnsignedScale));
    case ScaledInt64: return store_unaligned(destination, saturate<int64_t>(unit * kSignedScale));
    case ScaledUint64: return store_unaligned(destination, saturate<uint64_t>(unit * kUnsignedScale));
  }
}

bool is_signed(gles_value_type type) {
  return type == Int || type == ScaledInt || type == Int64 || type == ScaledInt64;
}

bool is_wide(gles_value_type type) { return gles_value_type_size(type) == sizeof(uint64_t); }

// The bits of a 32-bit integer in a 32-bit destination of the other signedness stand as they are, so that a mask of
// all ones reads -1. A 64-bit value that does not fit its destination saturates: a buffer of more than 2 GiB reports
// INT32_MAX bytes to a 32-bit query, never a negative size.
void convert_integer(void* destination, gles_value_type to, uint64_t bits, gles_value_type from) {
  if (to == Boolean) return store_unaligned<GLboolean>(destination, bits != 0);
  if (is_wide(to)) {
    // Uint64 to a signed type is the one case capped here. Narrower sources were widened already
    // and fit.
    const bool exceeds = is_wide(from) && !is_signed(from) && is_signed(to);
    return store_unaligned(destination, exceeds ? std::min<uint64_t>(bits, INT64_MAX) : bits);
  }
  if (!is_wide(from)) return store_unaligned(destination, static_cast<uint32_t>(bits));
  // Int64 -5 gives 0 as Uint, and Uint64 3221225472 gives 2147483647 as Int.
  const int64_t least = is_signed(to) ? INT32_MIN : 0;
  const int64_t greatest = is_signed(to) ? INT32_MAX : UINT32_MAX;
  const int64_t value = is_signed(from) ? std::clamp(static_cast<int64_t>(bits), least, greatest)
                                        : static_cast<int64_t>(std::min<uint64_t>(bits, greatest));
  store_unaligned(destination, static_cast<uint32_t>(value));
}

void convert_one(void* destination, gles_value_type to, const void* source, gles_value_type from) {
  // Pairs of integers stay away from float, whose 24 bits would turn 16777217 into 16777216.
  if (from == Float || from == Fixed || to == Float || to == Fixed)
    return write_float(destination, to, read_float(source, from));
  convert_integer(destination, to, read_integer(source, from), from);
}

}  // namespace

size_t gles_value_type_size(gles_value_type type) {
  // Depends on the order of the enumerators: those from Int64 on count as eight bytes wide.
  return type == Boolean ? sizeof(GLboolean) : type >= Int64 ? sizeof(uint64_t) : sizeof(uint32_t);
}

void gles_convert_values(void* destination, gles_value_type destination_type, const void* source,
                         gles_value_type source_type, size_t count) {
  size_t source_size = gles_value_type_size(source_type);
  // Scaled values and NaNs keep their bits here. Only this branch allows the buffers to overlap;
  // below, a wider destination would overwrite sources not yet read.
  if (destination_type == source_type) {
    std::memmove(destination, source, count * source_size);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    convert_one(static_cast<std::byte*>(destination) + i * gles_value_type_size(destination_type), destination_type,
                static_cast<const std::byte*>(source) + i * source_size, source_type);
  }
}

float gles_fixed_to_float(GLfixed value) {
  // Unsigned negation gives 2^31 for INT32_MIN, where negating the signed value would overflow.
  uint32_t magnitude = value < 0 ? 0u - value : value;
  // Clears the low bits beyond a float's 24, so the conversion is exact and truncates towards zero
  // in any rounding mode. 0x7FFFFFFF has 31 bits, drops 7 and becomes 0x7FFFFF80, about 32767.998.
  unsigned dropped = std::max<int>(std::bit_width(magnitude) - std::numeric_limits<float>::digits, 0);
  float exact = (magnitude >> dropped << dropped) / kFixedOne;
  return value < 0 ? -exact : exact;
}

}  // namespace quor
