// The numbers of the built-in variables. They are also the `semantics` of a symbol in a shader binary.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

enum class BuiltinId : uint32_t {
  None = 0,
#define QUOR_BUILTIN(id, enumerator, name) enumerator = id,
#include "compiler/shader/support/builtin_ids.def"
#undef QUOR_BUILTIN
};

inline constexpr BuiltinId kLastInternalUniform = BuiltinId::FragCoordOffset;

// Empty for a number that names nothing.
constexpr std::string_view builtin_name(BuiltinId builtin) {
  switch (builtin) {
#define QUOR_BUILTIN(id, enumerator, name) \
  case BuiltinId::enumerator:              \
    return name;
#include "compiler/shader/support/builtin_ids.def"
#undef QUOR_BUILTIN
    default: return {};
  }
}

}  // namespace quor
