// One record for each family of overloads of a built-in function.
#pragma once

#include "compiler/shader/essl/symbol.h"

namespace quor::essl {

// The type of a parameter or result, with the letters that the overloads of a record vary over.
struct TypeCode {
  static constexpr uint8_t kAnySize = 0;          // 1 to 4, the same throughout the record.
  static constexpr uint8_t kAnyVectorSize = 255;  // 2 to 4.

  TypeKind kind = TypeKind::Void;
  uint8_t size = 1;
  bool is_unsigned = false;
  bool any_scalar = false;  // Float, int and uint in turn; of an opaque type, its three forms.
  uint8_t columns = 0;
  uint8_t array_length = 0;
  Flags<Direction> direction = Direction::In;
  Flags<TypeQualifier> qualifiers;
};

// One bit for each ShaderKind.
using Stages = uint8_t;
constexpr Stages stage_bit(ShaderKind kind) { return 1 << static_cast<unsigned>(kind); }

struct BuiltinRecord {
  static constexpr size_t kMaxParameters = 5;

  std::string_view name;
  Op operation;
  TypeCode result;
  std::array<TypeCode, kMaxParameters> parameters;  // Void ends the list.
  bool optional_bias = false;                       // Fragment shaders may add a float.
};

struct BuiltinGroup {
  Versions versions;
  Extension extension;
  Stages stages;
  std::span<const BuiltinRecord> records;
};

std::span<const BuiltinGroup> builtin_groups();

}  // namespace quor::essl
