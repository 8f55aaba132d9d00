// The rows of attribute storage from which tessellation and geometry invocations read their vertices.
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"

namespace quor {

using namespace lir;

namespace {

// A workgroup's x is its patch or primitive, and its y the instance.
Node* workgroup(const Builder& b, unsigned axis) {
  return b.lane(cmpbe_build_ivec3_query(b, CMPBE_OP_WORKGROUP_ID, cmpbep_type_with_lanes(kI32, 3)), axis);
}

Node* instance_times(const Builder& b, DriverWord stride) {
  Node* instance = workgroup(b, 1);
  return b.imul(instance, cmpbep_internal_buffer_load(b, kI32, stride));
}

Node* load_indices(const Builder& b, std::string_view name, unsigned count, Node* element) {
  const Type type = cmpbep_type_with_lanes(kI32, count);
  Symbol* indices =
      cmpbep_symbol_get_or_create_builtin(b.context(), name, Space::Attribute, BuiltinId::IndexBuffer, type, false);
  cmpbep_metadata_set_bool(indices->metadata, key::kIsUsed);
  return b.node(CMPBE_OP_INPUT_LOAD_INDEXED_U, type, {cmpbe_build_symbol_ref(b, indices), element});
}

Node* global_attribute_offset(const Builder& b) {
  Symbol* uniform = cmpbep_symbol_get_or_create_builtin(b.context(), builtin_name(BuiltinId::GlobalAttributeOffset),
                                                        Space::Uniform, BuiltinId::GlobalAttributeOffset, kI32, false);
  uniform->size = uniform->alignment = uniform->type->tpge->stride = cmpbep_type_size_bytes(kI32);
  cmpbep_metadata_set_int(uniform->metadata, key::kSrtIndex, 0);
  return cmpbep_uniform_load(b, uniform, nullptr, kI32);
}

Node* tess_control_row(const Builder& b, Node* vertex, bool is_input, bool is_per_patch) {
  if (is_per_patch) return cmpbep_tess_patch_index(b);
  if (!is_input) {
    return b.iadd(vertex, b.int_op(CMPBE_OP_IMUL, cmpbep_tess_patch_index(b),
                                   cmpbep_metadata_get_int(b.context().metadata(), key::kTessNVertices)));
  }
  Node* patch_size = cmpbep_builtin_uniform_load(b, BuiltinId::PatchVerticesInTessCtrl, nullptr, kI32);
  Node* index =
      load_indices(b, builtin_name(BuiltinId::IndexBuffer), 1, b.iadd(vertex, b.imul(patch_size, workgroup(b, 0))));
  index = b.iadd(index, cmpbep_internal_buffer_load(b, kI32, DriverWord::IndexBias));
  return b.iadd(index, instance_times(b, DriverWord::PatchInstanceStride));
}

Node* tess_evaluation_row(const Builder& b, Node* vertex, bool is_input, bool is_per_patch) {
  if (!is_input) return b.node(CMPBE_OP_OUTPUT_VERTEX_INDEX, kI32);
  Node* patch = cmpbep_load_tess_primitive_id(b);
  if (is_per_patch) return patch;
  return b.iadd(vertex,
                b.imul(cmpbep_builtin_uniform_load(b, BuiltinId::PatchVerticesInTessEval, nullptr, kI32), patch));
}

Node* geometry_row(const Builder& b, Node* vertex, bool is_input) {
  if (!is_input) return cmpbep_geom_load_vertex_count(b);
  Node* base = instance_times(b, DriverWord::GeometryInstanceStride);
  base = b.iadd(base, cmpbep_internal_buffer_load(b, kI32, DriverWord::GeometryVertexBase));
  Node* row = b.iadd(cmpbep_lower_geom_index_buffer(b, vertex), base);
  return b.context().has_feature(gpu::Feature::NoGeometryGlobalAttributeOffset)
             ? b.iadd(row, global_attribute_offset(b))
             : row;
}

}  // namespace

Node* cmpbep_tess_patch_index(const Builder& b) {
  Node* patch = workgroup(b, 0);
  return b.iadd(patch, instance_times(b, DriverWord::PrimitivesPerInstance));
}

Node* cmpbep_lower_geom_index_buffer(const Builder& b, Node* vertex) {
  constexpr std::string_view kIndices = "gl_quor_IndexBufferInGeometry";
  // An input mode is the number of its vertices.
  const unsigned count = cmpbep_metadata_get_int(b.context().metadata(), key::kGeomInPrimitiveMode);
  Node* primitive = workgroup(b, 0);
  if (count <= 1) return load_indices(b, kIndices, 1, primitive);

  Node* indices;
  if (count == static_cast<unsigned>(cmpbe_chunk_MGEO_input_primitive_mode::TrianglesAdjacency)) {
    Node* element = b.int_op(CMPBE_OP_IMUL, primitive, 2);
    indices = b.vector({load_indices(b, kIndices, count / 2, element),
                        load_indices(b, kIndices, count / 2, b.int_op(CMPBE_OP_IADD, element, 1))});
  } else {
    indices = load_indices(b, kIndices, count, primitive);
  }
  return b.node(CMPBE_OP_EXTRACT, kI32, {indices, vertex});
}

Node* cmpbep_lower_tess_index_buffer(const Builder& b, Node* vertex, bool is_input, bool is_per_patch) {
  if (vertex) vertex = b.resize(vertex, Size::B32, true);
  switch (b.context().kind()) {
    case ShaderKind::TessControl: return tess_control_row(b, vertex, is_input, is_per_patch);
    case ShaderKind::TessEvaluation: return tess_evaluation_row(b, vertex, is_input, is_per_patch);
    default: return geometry_row(b, vertex, is_input);
  }
}

}  // namespace quor
