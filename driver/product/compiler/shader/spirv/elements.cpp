// Loads and stores of single scalars and vectors: by the kind of their variable, with the built-in inputs that the
// lowering makes and the interpolation of fragment inputs.

#include "compiler/shader/spirv/elements.h"

#include <algorithm>

#include "compiler/shader/lowering/stage_inputs.h"

namespace quor {

using namespace lir;

namespace {

// The built-in inputs that the lowering makes, by number; gl_Layer joins them where the GPU renders layers.
struct BuiltinRange {
  // Both ends are included, so a single built-in has the same `first` and `last`.
  BuiltinId first;
  BuiltinId last;
};
// The ranges rest on the order of BuiltinId: an enumerator added between two ends becomes a
// built-in input here as well.
constexpr BuiltinRange kBuiltinInputs[] = {
    {BuiltinId::PrimitiveId, BuiltinId::PrimitiveId},
    {BuiltinId::SampleId, BuiltinId::SampleId},
    {BuiltinId::FragCoord, BuiltinId::FragCoord},
    {BuiltinId::NumWorkGroups, BuiltinId::SampleMaskIn},
    {BuiltinId::ViewId, BuiltinId::ViewId},
    {BuiltinId::SubgroupInvocationId, BuiltinId::SubgroupInvocationId},
    {BuiltinId::BaseVertex, BuiltinId::SubgroupLtMask},
    {BuiltinId::FragSize, BuiltinId::FragInvocationCount},
};

// The interpolation immediate of fragment-input loads.
enum InterpolationImmediate : uint32_t {
  // Each value is a bit of its own, so adding each at most once equals or-ing them.
  kInterpolated = 0x10,
  kFlatImmediate = 0x08,
  kCentroidImmediate = 0x20,
  kSampleImmediate = 0x40,
};
// Separates the interpolation mode from the flags stored above it, so that the mode can be
// compared as a whole.
constexpr uint32_t kInterpolationModeBits = 0x7;

// Booleans share the unsigned class; every kind not named here counts as float.
DataClass data_class_of(const spirv_scalar_description& numeric) {
  switch (numeric.kind) {
    case spirv_scalar_kind::Signed: return DataClass::Signed;
    case spirv_scalar_kind::Unsigned:
    case spirv_scalar_kind::Boolean: return DataClass::Unsigned;
    default: return DataClass::Float;
  }
}

// Needs the opcodes of one data class to stand together in the enumeration, from the varying load
// to the indexed output store.
bool in_range(Opcode op, Opcode first, Opcode last) { return op >= first && op <= last; }

bool is_integer_interface(Opcode op) {
  return in_range(op, CMPBE_OP_VARYING_LOAD_S, CMPBE_OP_OUTPUT_STORE_INDEXED_S) ||
         in_range(op, CMPBE_OP_VARYING_LOAD_U, CMPBE_OP_OUTPUT_STORE_INDEXED_U);
}

// Compares by the float member of the family, so that one test covers the float, signed and
// unsigned variants.
bool is_family(Opcode op, Opcode float_op) { return family_of(op) == float_op; }

Type lir_type_of(const spirv_scalar_description& numeric) {
  const Kind kind = numeric.kind == spirv_scalar_kind::Signed || numeric.kind == spirv_scalar_kind::Unsigned ? Kind::Int
                    : numeric.kind == spirv_scalar_kind::Boolean ? Kind::Bool
                                                                 : Kind::Float;
  // `width` is a size class and not a number of bits; classes above 3 are held at 3.
  const Size size = static_cast<Size>(std::min(static_cast<uint32_t>(numeric.width), 3u));
  return cmpbep_type_make(kind, size, numeric.lanes);
}

// Size and lanes stay, only the kind changes; types other than booleans pass unchanged.
Type as_integer(Type type) { return type.is_bool() ? cmpbep_type_with_kind(type, Kind::Int) : type; }

Node* integer_to_bool(const Builder& b, Node* value, Type type) { return b.convert(CMPBE_OP_I2B, type, value); }

// A fragment input without perspective is interpolated in screen space; multiplying by w undoes the division that
// the loads of all fragment inputs make.
Node* without_perspective(const Builder& b, Node* value) {
  Node* w = b.lane(cmpbep_load_builtin_input(b, BuiltinId::FragCoord, cmpbep_type_with_lanes(kF32, 4)), 3);
  // w is made at 32 bits and narrowed to a smaller value's size, as the product takes both factors
  // at one width.
  if (value->type.size < w->type.size) w = b.resize(w, value->type.size);
  // w is one lane, repeated to the value's lane count for the lane-by-lane product.
  return b.fmul(value, cmpbep_node_new_splat_lane(b, w, 0, value->type.lanes));
}

// Booleans that the place keeps as integers are loaded as integers of the same size and lanes and
// turned into booleans afterwards; a null load is returned before anything touches it.
Node* memory_load(const Builder& b, Type type, uint8_t flag, const spirv_element_place& place) {
  const bool as_integers = place.booleans_as_integers && type.is_bool();
  Node* value = cmpbe_build1_with_imm_ordered(b, CMPBE_OP_LOAD, as_integers ? as_integer(type) : type, place.alignment,
                                              place.address);
  if (!value) return nullptr;
  // The flag belongs to the load itself, so it is set before a conversion can take the load's
  // place as the result.
  cmpbep_node_set_imm2_byte(value, flag);
  return as_integers ? integer_to_bool(b, value, type) : value;
}

}  // namespace

// Outside the interface a plain load serves every type. Inside it the stage picks the family and
// the numeric type the variant; stages other than fragment and vertex use the indexed loads, which
// need a vertex.
Opcode cmpbep_spirv_load_opcode(const spirv_scalar_description& numeric, bool interface, ShaderKind kind) {
  if (!interface) return CMPBE_OP_LOAD;
  const Opcode family = kind == ShaderKind::Fragment ? CMPBE_OP_VARYING_LOAD_F
                        : kind == ShaderKind::Vertex ? CMPBE_OP_INPUT_LOAD_F
                                                     : CMPBE_OP_INPUT_LOAD_INDEXED_F;
  return in_family(family, data_class_of(numeric));
}

// Only vertex shaders store outputs without a vertex index; the choice must agree with the
// operands that cmpbep_spirv_store_element_at gives each family.
Opcode cmpbep_spirv_store_opcode(const spirv_scalar_description& numeric, bool interface, ShaderKind kind) {
  if (!interface) return CMPBE_OP_STORE;
  const Opcode family = kind == ShaderKind::Vertex ? CMPBE_OP_OUTPUT_STORE_F : CMPBE_OP_OUTPUT_STORE_INDEXED_F;
  return in_family(family, data_class_of(numeric));
}

uint32_t cmpbep_spirv_interpolation_immediate(const cmpbep_context& context, uint32_t interpolation) {
  uint32_t immediate = kInterpolated;
  if (interpolation & SPIRV_INTERPOLATION_FLAT) immediate += kFlatImmediate;
  const bool centroid = (interpolation & SPIRV_INTERPOLATION_CENTROID) != 0;
  if (centroid) immediate += kCentroidImmediate;
  // With the sample location feature, inputs without centroid get the sample bit even when they
  // did not ask for it. A plain input is then 0x10 + 0x40 = 0x50, a centroid one stays 0x10 + 0x20
  // = 0x30.
  if ((interpolation & SPIRV_INTERPOLATION_SAMPLE) ||
      (!centroid && context.has_feature(gpu::Feature::ISA_implements_sample_location_message_preloads)))
    immediate += kSampleImmediate;
  return immediate;
}

bool cmpbep_spirv_is_builtin_input(const cmpbep_context& context, uint32_t builtin) {
  const auto id = static_cast<BuiltinId>(builtin);
  // Decided before the table, as it depends on the GPU and not on the number alone.
  if (id == BuiltinId::Layer) return context.has_feature(gpu::Feature::LayeredRendering);
  return std::ranges::any_of(kBuiltinInputs,
                             [id](const BuiltinRange& range) { return id >= range.first && id <= range.last; });
}

// Integers and booleans at the interface always take 32 bits, while floats there keep their
// declared size. Loads and stores both ask here, so that the two sides agree on the width in
// memory.
Type cmpbep_spirv_element_type(Opcode op, const spirv_scalar_description& numeric) {
  const Type type = lir_type_of(numeric);
  // A relaxed value takes the room of 32 bits in memory, where a value of its full type may also be stored.
  const bool relaxed_in_memory =
      (op == CMPBE_OP_LOAD || op == CMPBE_OP_STORE) && numeric.precision == spirv_precision::Relaxed;
  return is_integer_interface(op) || relaxed_in_memory ? cmpbep_type_with_size_class(type, Size::B32) : type;
}

Node* cmpbep_spirv_load_element_at(const Builder& b, Opcode op, const spirv_scalar_description& numeric, uint8_t flag,
                                   const spirv_element_place& place) {
  const Type declared = lir_type_of(numeric);
  // Comes before the address test, because these inputs are made by the lowering and need no
  // address. A built-in outside the set goes on to the ordinary loads below.
  if (place.builtin != 0 && cmpbep_spirv_is_builtin_input(b.context(), place.builtin))
    return cmpbep_load_builtin_input(b, static_cast<BuiltinId>(place.builtin), declared);
  if (!place.address) return nullptr;
  if (op == CMPBE_OP_UNIFORM_LOAD) {
    // A place without an index reads from index 0, given as a 64-bit constant.
    Node* index = place.index ? place.index : cmpbep_const_int(b, 0, 1, Size::B64);
    // Uniform loads use the declared size without the widening of relaxed values, and fetch
    // booleans as integers to convert them after.
    Node* value = b.node(op, as_integer(declared), {index, place.address});
    return declared.is_bool() ? integer_to_bool(b, value, declared) : value;
  }
  const Type type = cmpbep_spirv_element_type(op, numeric);
  if (is_family(op, CMPBE_OP_VARYING_LOAD_F)) {
    Node* immediate = cmpbep_const_int(b, cmpbep_spirv_interpolation_immediate(b.context(), numeric.interpolation));
    Node* value = b.node(op, type, {place.address, immediate});
    const bool no_perspective = (numeric.interpolation & kInterpolationModeBits) == SPIRV_INTERPOLATION_NO_PERSPECTIVE;
    // The correction by w is for floats only; an integer input is returned as loaded.
    return no_perspective && type.is_float() ? without_perspective(b, value) : value;
  }
  if (is_family(op, CMPBE_OP_INPUT_LOAD_F)) return b.node(op, type, {place.address});
  if (is_family(op, CMPBE_OP_INPUT_LOAD_INDEXED_F)) {
    // An indexed input cannot be read without its vertex, so the load fails with null.
    if (!place.vertex) return nullptr;
    return b.node(op, type, {place.address, place.vertex});
  }
  if (op != CMPBE_OP_LOAD) return nullptr;
  Node* value = memory_load(b, type, flag, place);
  // Sizes differ when a relaxed value was loaded at 32 bits: a relaxed 16-bit float is read as 32
  // bits and brought back to 16 here, so that users see the declared width.
  if (!value || value->type.size == declared.size) return value;
  return b.resize(value, declared.size, numeric.kind == spirv_scalar_kind::Signed);
}

// Null means that the address, the value or a needed vertex is absent, or that the opcode is no
// store handled here.
Node* cmpbep_spirv_store_element_at(const Builder& b, Opcode op, const spirv_scalar_description& numeric, uint8_t flag,
                                    const spirv_element_place& place, Node* value) {
  if (!place.address || !value) return nullptr;
  // The target may be wider than the value, as with a relaxed 16-bit float that goes out as 32
  // bits. Signed integers are widened with their sign; pointers keep their size.
  const Type type = cmpbep_spirv_element_type(op, numeric);
  // Converted beside the value, like every other change of width.
  if (value->type.size != type.size && !value->type.is_pointer())
    value = Builder(value->block).resize(value, type.size, numeric.kind == spirv_scalar_kind::Signed);
  // Only the plain store uses the alignment and the flag; the output stores below ignore both.
  if (op == CMPBE_OP_STORE) return cmpbe_build_memory_access(b, op, type, place.alignment, flag, place.address, value);
  if (is_family(op, CMPBE_OP_OUTPUT_STORE_INDEXED_F)) {
    if (!place.vertex) return nullptr;
    return b.node(op, type, {place.address, place.vertex, value});
  }
  if (is_family(op, CMPBE_OP_OUTPUT_STORE_F)) return b.node(op, type, {place.address, value});
  return nullptr;
}

}  // namespace quor
