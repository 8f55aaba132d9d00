// Handles among data. GLSL ES keeps the samplers of a uniform apart from its data, and so does a SPIR-V module for
// OpenGL whose default uniform block holds a structure with a sampler. Such a variable is split by part:
//
//   UniformConstant { S s; vec4 v; }, S = { sampler2D t; vec4 c; }
//     =>   a uniform block { S' s; vec4 v; }, S' = { vec4 c; }, at the variable's binding
//     and  a uniform struct { sampler2D t; } named "s", without a binding
//
// The data keep their offsets. In the part of the handles each handle counts one, in the order of the members, which
// is how the program numbers the samplers of a structure. A variable whose structures hold nothing but handles is not
// split: its handles are counted the same way.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/shader/spirv/translator.h"

namespace quor {

enum class spirv_part : uint8_t { Data = 1 << 0, Handles = 1 << 1 };

// The parts that the type has, as a set of spirv_part bits.
uint32_t cmpbep_spirv_parts_of(const spirv_type_record& record);

// The opaque word of the handles in the type, when they are all sampled images or all samplers; null otherwise.
const uint32_t* cmpbep_spirv_handle_kind(const spirv_type_record& record);

// The type with the members of `part` alone, and the handles that it counts; nothing when it has no such member.
struct spirv_type_part {
  spirv_type_record record;
  uint32_t handles;
};
std::optional<spirv_type_part> cmpbep_spirv_type_part(spirv_translator& translator, const spirv_type_record& record,
                                                      spirv_part part);

// The type with all its members, in which the members and elements lie where their handles are counted from: the
// layout by which an access chain walks to the handles of a split variable.
spirv_type_record cmpbep_spirv_handle_layout(spirv_translator& translator, const spirv_type_record& record);

}  // namespace quor
