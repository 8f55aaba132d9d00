// The answer to a query, in its own type.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "gles/context/state/values.h"

namespace quor {

class gles_state_value {
 public:
  // No answer: nothing is delivered.
  gles_state_value() = default;
  template <typename T>
  requires std::is_arithmetic_v<T> gles_state_value(T value) : gles_state_value(std::array{value}) {}
  template <typename T, size_t kCount>
  gles_state_value(const std::array<T, kCount>& values) : type_(type_of<T>()), count_(kCount) {
    static_assert(sizeof values <= sizeof storage_);
    std::memcpy(storage_, values.data(), sizeof values);
  }
  // A list that outlives the value.
  explicit gles_state_value(std::span<const GLenum> list)
      : type_(gles_value_type::Uint), count_(list.size()), list_(list.data()) {}

  // For colours and depths, whose range an integer query spreads over that of an integer.
  gles_state_value& scaled() {
    scaled_ = true;
    return *this;
  }
  // For an unsigned name or count, which is a number where other unsigned values are enumerants.
  gles_state_value& number() {
    is_number_ = true;
    return *this;
  }

  void deliver(void* out, gles_value_type type) const {
    if (scaled_ && type == gles_value_type::Int) type = gles_value_type::ScaledInt;
    if (scaled_ && type == gles_value_type::Int64) type = gles_value_type::ScaledInt64;
    // GLES 1.x reports enumerants as they are.
    if (type == gles_value_type::Fixed && type_ == gles_value_type::Uint && !is_number_) type = type_;
    gles_convert_values(out, type, list_ ? static_cast<const void*>(list_) : storage_, type_, count_);
  }

 private:
  template <typename T>
  static constexpr gles_value_type type_of() {
    if constexpr (std::is_same_v<T, bool>)
      return gles_value_type::Boolean;
    else if constexpr (std::is_same_v<T, float>)
      return gles_value_type::Float;
    else if constexpr (sizeof(T) == sizeof(GLint64))
      return std::is_signed_v<T> ? gles_value_type::Int64 : gles_value_type::Uint64;
    else
      return std::is_signed_v<T> ? gles_value_type::Int : gles_value_type::Uint;
  }

  gles_value_type type_ = gles_value_type::Int;
  bool scaled_ = false;
  bool is_number_ = false;
  size_t count_ = 0;
  const GLenum* list_ = nullptr;
  uint32_t storage_[16] = {};
};

struct gles_context;

// State that both versions have; empty, without an error, for any other name.
std::optional<gles_state_value> gles_get_state_common(gles_context& ctx, GLenum pname);
// State of GLES 2.0 and later only, with their limits, capabilities, blend and pixel-store state. No answer after
// raising GL_INVALID_ENUM for any other name.
gles_state_value gles_get_state_gles2(gles_context& ctx, GLenum pname);

// The implementation's limits and lists of formats. Empty for any other name.
std::optional<gles_state_value> gles_get_constant(GLenum pname);

}  // namespace quor
