#include "gles/context/state/values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cutils/bits.h"

namespace quor {
namespace {

using enum gles_value_type;

constexpr float kFixedOne = 65536;
constexpr double kSignedScale = INT32_MAX;
constexpr double kUnsignedScale = UINT32_MAX;

// Of an integer or boolean, widened to 64 bits.
uint64_t read_integer(const void* source, gles_value_type type) {
  if (type == Boolean) return load_unaligned<GLboolean>(source) != 0;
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
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return value >= static_cast<double>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                     : static_cast<T>(value);
}

// The remainder is exact, so the thread's rounding mode has no say.
double round_half_even(float value) {
  return std::isfinite(value) ? value - std::remainder(double{value}, 1.0) : value;
}

void write_float(void* destination, gles_value_type type, float value) {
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

void convert_one(void* destination, gles_value_type to, const void* source, gles_value_type from) {
  if (from == Float || from == Fixed || to == Float || to == Fixed)
    return write_float(destination, to, read_float(source, from));
  uint64_t bits = read_integer(source, from);
  if (to == Boolean) return store_unaligned<GLboolean>(destination, bits != 0);
  if (gles_value_type_size(to) == sizeof(uint64_t)) return store_unaligned(destination, bits);
  bool narrows = gles_value_type_size(from) == sizeof(uint64_t);
  store_unaligned<uint32_t>(destination, narrows ? std::min<uint64_t>(bits, UINT32_MAX) : bits);
}

}  // namespace

size_t gles_value_type_size(gles_value_type type) {
  return type == Boolean ? sizeof(GLboolean) : type >= Int64 ? sizeof(uint64_t) : sizeof(uint32_t);
}

void gles_convert_values(void* destination, gles_value_type destination_type, const void* source,
                         gles_value_type source_type, size_t count) {
  size_t source_size = gles_value_type_size(source_type);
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
  uint32_t magnitude = value < 0 ? 0u - value : value;
  unsigned dropped = std::max<int>(std::bit_width(magnitude) - std::numeric_limits<float>::digits, 0);
  float exact = (magnitude >> dropped << dropped) / kFixedOne;
  return value < 0 ? -exact : exact;
}

}  // namespace quor
