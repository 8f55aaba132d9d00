// The built-in inputs of every stage, read from where the GPU or the driver leaves them.
#include <algorithm>

#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {

using namespace lir;

namespace {

constexpr std::string_view kPrimitiveIdFunction = "__primitive_id_func";
constexpr std::string_view kPrimitiveIdInput = "gl_quor_PrimitiveID";
constexpr Type kI32x3 = cmpbep_type_with_lanes(kI32, 3);

uint32_t workgroup_size(const Builder& b, unsigned axis) {
  return cmpbep_metadata_get_int(b.context().metadata(), key::kWorkgroupSize[axis]);
}

// The load that suits how the symbol is declared.
Opcode integer_load(Opcode float_load, const Symbol* symbol) {
  const cmpbe_chunk_TPGE* basic = symbol->type ? symbol->type->innermost().tpge : nullptr;
  const bool is_signed = basic && basic->scalar_type == cmpbe_chunk_TPGE_scalar_type::Int;
  return in_family(float_load, is_signed ? DataClass::Signed : DataClass::Unsigned);
}

Symbol* internal_input(const Builder& b, std::string_view name, Space space, BuiltinId builtin, Type type = kI32) {
  Symbol* symbol = cmpbep_symbol_get_or_create_builtin(b.context(), name, space, builtin, type, false);
  cmpbep_metadata_set_bool(symbol->metadata, key::kIsUsed);
  return symbol;
}

// ---- The primitive

Node* primitive_id_of_vertex(const Builder& b, Node* vertex) {
  Symbol* input = internal_input(b, kPrimitiveIdInput, Space::Attribute, BuiltinId::PrimitiveId);
  return b.node(integer_load(CMPBE_OP_INPUT_LOAD_INDEXED_F, input), kI32, {cmpbe_build_symbol_ref(b, input), vertex});
}

// Patches are numbered through all instances, but gl_PrimitiveID starts again with each.
Node* within_instance(const Builder& b, Node* patch) {
  Node* count = cmpbep_internal_buffer_load(b, kI32, DriverWord::PrimitivesPerInstance);
  return b.isub(patch, b.imul(count, b.op(CMPBE_OP_UDIV, patch, count)));
}

// After tessellation a geometry shader gets all primitives as one list, and numbers those of each instance from 0.
// Their vertices carry the number of their instance's first primitive; a fragment's carry their patch.
Node* first_primitive_of_instance(const Builder& b) {
  return primitive_id_of_vertex(b, cmpbep_lower_geom_index_buffer(b, cmpbep_const_int(b, 0)));
}

// The patch of a tessellation evaluation invocation within its instance.
Node* cmpbep_tess_eval_primitive_id(const Builder& b) { return within_instance(b, cmpbep_load_tess_primitive_id(b)); }

Node* cmpbep_tess_is_previous(const Builder& b) {
  if (!b.context().options.gfx_hal) return cmpbep_builtin_uniform_load(b, BuiltinId::TessIsPrevious, nullptr, kBool16);
  // The high byte is for the fragment stage, the low one for the geometry stage.
  const Condition condition = b.context().kind() == ShaderKind::Fragment ? Condition::SignedLt : Condition::SignedGt;
  return b.compare(condition, cmpbep_builtin_uniform_load(b, BuiltinId::TessIsPrevious, nullptr, kI16),
                   cmpbep_const_zero(b, kI16));
}

Node* cmpbep_load_primitive_id(const Builder& b) {
  Node* rasterized = b.node(CMPBE_OP_PRIMITIVE_ID, kI32);
  if (cmpbep_target_has_layered_rendering(b.context().target)) return rasterized;
  Symbol* input = internal_input(b, kPrimitiveIdInput, Space::Varying, BuiltinId::PrimitiveId);
  Node* passed_on = b.node(integer_load(CMPBE_OP_VARYING_LOAD_F, input), kI32,
                           {cmpbe_build_symbol_ref(b, input), cmpbep_const_int(b, interpolation::Flat)});
  return b.select(cmpbep_builtin_uniform_load(b, BuiltinId::VertexIsPreviousFragment, nullptr, kBool16), rasterized,
                  passed_on);
}

Function* build_primitive_id_function(Context& context) {
  Function* function = cmpbe_function_create(context, {&kI32, 1}, kPrimitiveIdFunction, false, {});
  const Builder entry(cmpbe_block_create(function));
  const ShaderKind kind = context.kind();
  if (kind == ShaderKind::TessControl || kind == ShaderKind::TessEvaluation) {
    cmpbe_build_return(entry,
                       {kind == ShaderKind::TessControl ? cmpbe_build_ivec3_query(entry, CMPBE_OP_WORKGROUP_ID, kI32)
                                                        : cmpbep_tess_eval_primitive_id(entry)});
    return function;
  }

  const Builder tessellated(entry.new_block());
  const Builder join(entry.new_block());
  const bool is_geometry = kind == ShaderKind::Geometry;
  Node* own =
      is_geometry ? cmpbe_build_ivec3_query(entry, CMPBE_OP_WORKGROUP_ID, kI32) : cmpbep_load_primitive_id(entry);
  entry.branch(cmpbep_tess_is_previous(entry), tessellated.block(), join.block());
  Node* counted =
      is_geometry ? tessellated.isub(own, first_primitive_of_instance(tessellated)) : within_instance(tessellated, own);
  Node* result = join.phi(kI32);
  cmpbe_build_phi_operand(result, own, entry.block());
  cmpbe_build_phi_operand(result, counted, tessellated.block());
  tessellated.jump(join.block());
  cmpbe_build_return(join, {result});
  return function;
}

Node* primitive_id(const Builder& b) {
  Function* function = cmpbep_function_find(b.context(), kPrimitiveIdFunction);
  return cmpbe_build_opcode63(b, b.call(function ? function : build_primitive_id_function(b.context())));
}

Node* tess_coord(const Builder& b) {
  constexpr uint32_t kOne = 0x8000;
  constexpr uint64_t kTriangleDomain = 1;  // As the front-ends number the domains.
  const Type pair = cmpbep_type_with_lanes(kI32, 2);
  Symbol* input = internal_input(b, builtin_name(BuiltinId::TessCoord), Space::Attribute, BuiltinId::TessCoord, pair);
  Node* uv =
      b.node(CMPBE_OP_INPUT_LOAD_INDEXED_U, pair, {cmpbe_build_symbol_ref(b, input), b.node(CMPBE_OP_VERTEX_ID, kI32)});
  Node* w = cmpbep_metadata_get_int(b.context().metadata(), key::kTessPrimitiveMode) == kTriangleDomain
                ? b.isub(cmpbep_const_int(b, kOne), b.iadd(b.lane(uv, 0), b.lane(uv, 1)))
                : cmpbep_const_int(b, 0);
  return b.float_op(CMPBE_OP_FMUL, b.convert(CMPBE_OP_U2F, cmpbep_type_with_lanes(kF32, 3), b.vector({uv, w})),
                    1.0 / kOne);
}

Node* view_index(const Builder& b) {
  Context& context = b.context();
  const bool is_vertex = context.kind() == ShaderKind::Vertex;
  if (is_vertex && cmpbep_metadata_get_int(context.metadata(), key::kNumViews) == 1) return cmpbep_const_int(b, 0);
  if (!is_vertex && !context.options.gfx_hal) {
    Symbol* input = internal_input(b, builtin_name(BuiltinId::ViewId), Space::Varying, BuiltinId::ViewId);
    return b.node(CMPBE_OP_INPUT_LOAD_INDEXED_U, kI32, {cmpbe_build_symbol_ref(b, input), cmpbep_const_int(b, 0)});
  }
  if (cmpbep_context_is_multiview_vertex(context) || !context.options.gfx_hal) {
    return cmpbep_builtin_uniform_load(b, BuiltinId::ViewIdUniform, nullptr, kI16);
  }
  return cmpbep_per_view_buffer_load(b, kI16, 0);
}

// ---- The fragment

Node* cmpbep_load_sample_position(const Builder& b) {
  constexpr double kStepsPerPixel = 256;
  const Type entry = cmpbep_type_with_lanes(kI16, 2);
  Node* offset = b.resize(b.int_op(CMPBE_OP_IMUL, cmpbep_load_sample_id(b), cmpbep_type_size_bytes(entry)), Size::B64);
  Node* steps =
      b.load(entry, b.iadd(b.node(CMPBE_OP_SAMPLE_POSITIONS, kGlobalPointer), offset), cmpbep_type_size_bytes(entry));
  return b.float_op(CMPBE_OP_FMUL, b.convert(CMPBE_OP_S2F, cmpbep_type_with_kind(entry, lir::Kind::Float), steps),
                    1 / kStepsPerPixel);
}

Node* cmpbep_fragment_position_input(const Builder& b) {
  const Type type = cmpbep_type_with_lanes(kF32, 4);
  const std::string_view name = builtin_name(BuiltinId::FragCoord);
  const bool is_new = !cmpbep_symbol_find(b.context(), name, Space::Varying);
  Symbol* input = internal_input(b, name, Space::Varying, BuiltinId::FragCoord, type);
  if (is_new) *input->type = cmpbep_type_desc_basic(b.context().arena, type, false, cmpbe_chunk_TPGE_precision::High);
  return cmpbep_interpolated_load(b, type, false, InterpolationKind::Smooth, InterpolationPlace::Sample,
                                  cmpbe_build_symbol_ref(b, input));
}

// Flat: one primitive has one facing.
Node* front_facing(const Builder& b) {
  Symbol* input =
      internal_input(b, builtin_name(BuiltinId::FrontFacing), Space::Varying, BuiltinId::FrontFacing, kBool16);
  return cmpbep_interpolated_load(b, kBool16, true, InterpolationKind::Flat, InterpolationPlace::Center,
                                  cmpbe_build_symbol_ref(b, input));
}

// Turned back by the surface's rotation, except for the fixed-function programs, which turn it themselves.
Node* point_coordinate(const Builder& b) {
  const Type type = cmpbep_type_with_lanes(kF32, 2);
  Symbol* input = internal_input(b, builtin_name(BuiltinId::PointCoord), Space::Varying, BuiltinId::PointCoord, type);
  Node* given = cmpbep_interpolated_load(b, type, false, InterpolationKind::Smooth, InterpolationPlace::Center,
                                         cmpbe_build_symbol_ref(b, input));
  if (b.context().target.fixed_function) return given;
  Node* matrix = cmpbep_builtin_uniform_load(b, BuiltinId::RotatePointCoord, nullptr, cmpbep_type_with_lanes(kF16, 4));
  return cmpbep_turn_point_coordinate(b, b.resize(matrix, Size::B32), given);
}

// ---- The workgroup

Node* offset_id(const Builder& b, Opcode op) {
  Node* id = cmpbe_build_ivec3_query(b, op, kI32x3);
  if (b.context().kind() != ShaderKind::Compute || !b.context().options.workgroup_offset) return id;
  Node* offset = cmpbep_internal_buffer_load(b, kI32x3, DriverWord::WorkgroupOffset);
  if (op == CMPBE_OP_GLOBAL_ID) {
    const uint64_t sizes[] = {workgroup_size(b, 0), workgroup_size(b, 1), workgroup_size(b, 2)};
    offset = b.imul(offset, cmpbep_const_from_lanes64(b, kI32x3, sizes));
  }
  return b.iadd(id, offset);
}

Node* local_invocation_index(const Builder& b) {
  Node* id = cmpbe_build_ivec3_query(b, CMPBE_OP_LOCAL_ID, kI32x3);
  Node* planes = b.int_op(CMPBE_OP_IMUL, b.lane(id, 2), workgroup_size(b, 0) * workgroup_size(b, 1));
  Node* rows = b.int_op(CMPBE_OP_IMUL, b.lane(id, 1), workgroup_size(b, 0));
  return b.iadd(b.iadd(planes, rows), b.lane(id, 0));
}

// A warp has at most 16 lanes, so the mask fits the first lane of the vector.
Node* cmpbep_subgroup_mask_vector(const Builder& b, BuiltinId builtin, Type type) {
  using enum BuiltinId;
  Node* lane = b.node(CMPBE_OP_LANE_INDEX, kI32);
  if (builtin == SubgroupGtMask || builtin == SubgroupLeMask) lane = b.int_op(CMPBE_OP_IADD, lane, 1);
  Node* mask = b.op(CMPBE_OP_SHL, cmpbep_const_int(b, 1), lane);
  if (builtin == SubgroupGeMask || builtin == SubgroupGtMask)
    mask = b.isub(cmpbep_const_int(b, 1 << cmpbep_target_warp_width(b.context())), mask);
  if (builtin == SubgroupLeMask || builtin == SubgroupLtMask) mask = b.int_op(CMPBE_OP_ISUB, mask, 1);
  return type.lanes == 1 ? mask : b.vector({mask, cmpbep_const_zero(b, cmpbep_type_with_lanes(kI32, type.lanes - 1))});
}

// A helper invocation covers no sample.
Node* cmpbep_load_helper_invocation(const Builder& b) {
  return b.compare(Condition::Equal, cmpbep_rasterizer_sample_mask(b), cmpbep_const_int(b, 0));
}

// In whatever lane width comes naturally.
Node* builtin_value(const Builder& b, BuiltinId builtin, Type type) {
  using enum BuiltinId;
  const unsigned warp_width = cmpbep_target_warp_width(b.context());
  switch (builtin) {
    case PrimitiveId: return primitive_id(b);
    case SampleId: return cmpbep_load_sample_id(b);
    case FragCoord: return cmpbep_fragment_position_input(b);
    case FrontFacing: return front_facing(b);
    case PointCoord: return point_coordinate(b);
    case NumWorkGroups: return cmpbep_internal_buffer_load(b, kI32x3, DriverWord::WorkgroupCount);
    case WorkGroupId: return offset_id(b, CMPBE_OP_WORKGROUP_ID);
    case GlobalInvocationId: return offset_id(b, CMPBE_OP_GLOBAL_ID);
    case LocalInvocationId:
    case InvocationId: return cmpbe_build_ivec3_query(b, CMPBE_OP_LOCAL_ID, kI32x3);
    case LocalInvocationIndex: return local_invocation_index(b);
    case HelperInvocation: return cmpbep_load_helper_invocation(b);
    case PatchVerticesIn:
      return cmpbep_builtin_uniform_load(
          b, b.context().kind() == ShaderKind::TessControl ? PatchVerticesInTessCtrl : PatchVerticesInTessEval, nullptr,
          kI32);
    case TessCoord: return tess_coord(b);
    case SamplePosition: return cmpbep_load_sample_position(b);
    case SampleMaskIn: return cmpbep_rasterizer_sample_mask(b);
    case FragPosition: return b.node(CMPBE_OP_PIXEL_POSITION, cmpbep_type_with_lanes(kI16, 2));
    case SubgroupInvocationId: return b.node(CMPBE_OP_LANE_INDEX, kI32);
    case BaseVertex: return cmpbep_internal_buffer_load(b, kI32, DriverWord::BaseVertex);
    case BaseInstance: return cmpbep_internal_buffer_load(b, kI32, DriverWord::BaseInstance);
    case DrawId:
    case DeviceIndex: return cmpbep_const_zero(b, type);
    case FragSize:
    case FragInvocationCount: return cmpbep_const_splat(b, type, 1);
    case SubgroupSize: return cmpbep_const_int(b, warp_width);
    case SubgroupId: return b.int_op(CMPBE_OP_UDIV, local_invocation_index(b), warp_width);
    case NumSubgroups:
      return cmpbep_const_int(
          b, (workgroup_size(b, 0) * workgroup_size(b, 1) * workgroup_size(b, 2) - 1) / warp_width + 1);
    case SubgroupEqMask:
    case SubgroupGeMask:
    case SubgroupGtMask:
    case SubgroupLeMask:
    case SubgroupLtMask: return cmpbep_subgroup_mask_vector(b, builtin, type);
    default: return view_index(b);
  }
}

}  // namespace

Node* cmpbep_rasterizer_sample_mask(const Builder& b) {
  return b.int_op(CMPBE_OP_AND, b.node(CMPBE_OP_RASTERIZER_COVERAGE, kI32), UINT16_MAX);
}

Node* cmpbep_load_sample_id(const Builder& b) {
  constexpr uint32_t kSampleMask = 0x1F;
  Node* word = b.node(CMPBE_OP_RASTERIZER_COVERAGE, kI32);
  return b.int_op(CMPBE_OP_AND, b.int_op(CMPBE_OP_LSR, word, gpu::SampleWord::kSample.first), kSampleMask);
}

Node* cmpbep_load_tess_primitive_id(const Builder& b) {
  return primitive_id_of_vertex(b, b.node(CMPBE_OP_VERTEX_ID, kI32));
}

Node* cmpbep_turn_point_coordinate(const Builder& b, Node* matrix, Node* point) {
  constexpr double kPointCenter = 0.5;
  Node* centred = b.float_op(CMPBE_OP_FADD, point, -kPointCenter);
  Node* terms = b.fmul(cmpbe_build_swizzle(b, centred, {0, 0, 1, 1}), matrix);
  Node* turned = b.fadd(cmpbe_build_swizzle(b, terms, {0, 1}), cmpbe_build_swizzle(b, terms, {2, 3}));
  return b.float_op(CMPBE_OP_FADD, turned, kPointCenter);
}

Node* cmpbep_load_builtin_input(const Builder& b, BuiltinId builtin, Type type) {
  return b.resize(b.take_lanes(builtin_value(b, builtin, type), type.lanes), type.size);
}

Node* cmpbep_build_ballot_vector(const Builder& b, Type type, Node* mask) {
  const Type element = cmpbep_type_with_lanes(type, 1);
  const unsigned bits = element.lane_bits();
  const unsigned filled = (cmpbep_target_warp_width(b.context()) - 1) / bits + 1;
  Node* parts = bits > mask->type.lane_bits()
                    ? b.resize(mask, element.size)
                    : b.bitcast(cmpbep_type_with_lanes(element, mask->type.lane_bits() / bits), mask);
  Node* first = b.take_lanes(parts, std::min<unsigned>(filled, type.lanes));
  if (first->type.lanes == type.lanes) return first;
  return b.vector(
      {first, cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, cmpbep_type_with_lanes(type, type.lanes - first->type.lanes))});
}

}  // namespace quor
