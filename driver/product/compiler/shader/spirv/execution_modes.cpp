// The properties of a stage that a module states in execution modes, a few decorations and its extensions, turned into
// module metadata and translator flags; and the internal inputs and the function that some stages need once every
// declaration is known.

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <optional>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/dispatch.h"
#include "compiler/shader/spirv/translator.h"

namespace quor {

using namespace lir;

namespace {

using spv::Decoration;
using spv::ExecutionMode;

// Extensions and the GPU feature that each needs; none for those that every GPU supports.
struct ExtensionRow {
  const char* name;
  // An empty value means that the GPU is not asked at all.
  std::optional<gpu::Feature> feature;
};

// An extension without a row here is reported as unsupported, so a new one needs a row before
// modules may use it.
constexpr ExtensionRow kExtensions[] = {
    {"SPV_EXT_physical_storage_buffer", std::nullopt},
    {"SPV_EXT_shader_viewport_index_layer", std::nullopt},
    {"SPV_KHR_16bit_storage", std::nullopt},
    {"SPV_KHR_8bit_storage", std::nullopt},
    {"SPV_KHR_device_group", std::nullopt},
    {"SPV_KHR_float_controls", std::nullopt},
    {"SPV_KHR_multiview", std::nullopt},
    {"SPV_KHR_physical_storage_buffer", std::nullopt},
    {"SPV_KHR_shader_draw_parameters", std::nullopt},
    {"SPV_KHR_storage_buffer_storage_class", std::nullopt},
    {"SPV_KHR_variable_pointers", std::nullopt},
    {"SPV_KHR_vulkan_memory_model", std::nullopt},
    {"SPV_KHR_shader_ballot", gpu::Feature::ISA_implements_instruction_clper},
    {"SPV_KHR_subgroup_vote", gpu::Feature::ISA_implements_instruction_clper},
};

// Modes that set one integer key to a value of their own, or to their literal when the value is none.
struct ModeRow {
  ExecutionMode mode;
  IntKey key;
  std::optional<uint32_t> value;
};

// Triangles and OutputVertices have no row because their key depends on the stage;
// cmpbep_spirv_execution_mode handles them in its switch.
constexpr ModeRow kModes[] = {
    {ExecutionMode::Invocations, key::kGeomInvocations, std::nullopt},
    {ExecutionMode::SpacingEqual, key::kTessVertexSpacing, 1},
    {ExecutionMode::SpacingFractionalEven, key::kTessVertexSpacing, 2},
    {ExecutionMode::SpacingFractionalOdd, key::kTessVertexSpacing, 3},
    {ExecutionMode::VertexOrderCw, key::kTessOrdering, 1},
    {ExecutionMode::VertexOrderCcw, key::kTessOrdering, 2},
    {ExecutionMode::InputPoints, key::kGeomInPrimitiveMode, 1},
    {ExecutionMode::InputLines, key::kGeomInPrimitiveMode, 2},
    {ExecutionMode::InputLinesAdjacency, key::kGeomInPrimitiveMode, 4},
    {ExecutionMode::InputTrianglesAdjacency, key::kGeomInPrimitiveMode, 6},
    {ExecutionMode::Quads, key::kTessPrimitiveMode, 2},
    {ExecutionMode::Isolines, key::kTessPrimitiveMode, 3},
    {ExecutionMode::OutputPoints, key::kGeomOutPrimitiveMode, 1},
    {ExecutionMode::OutputLineStrip, key::kGeomOutPrimitiveMode, 2},
    {ExecutionMode::OutputTriangleStrip, key::kGeomOutPrimitiveMode, 3},
};

constexpr uint32_t kTessTriangles = 1, kGeomTriangles = 3;
constexpr uint32_t kHalfWidth = 16;

// Vertices of a geometry shader's input primitive, by "gfx.geom.in_primitive_mode".
uint32_t vertices_per_primitive(uint64_t mode) {
  // Indexed by the mode itself: InputLines is stored as 2 and reads 2. The bound check sends a
  // mode of 7 or more to 4 rather than past the table.
  constexpr uint32_t kByMode[] = {4, 1, 2, 3, 4, 4, 3};
  return mode < std::size(kByMode) ? kByMode[mode] : 4;
}

bool is_tessellation(spirv_shader_kind kind) {
  return kind == spirv_shader_kind::TessControl || kind == spirv_shader_kind::TessEvaluation;
}

// An internal input, as the built-in input maker makes it: one slot, flat, used.
void internal_input(spirv_translator& t, std::string_view name, Space space, BuiltinId builtin, Type type,
                    bool is_signed) {
  cmpbep_symbol_get_or_create_builtin(t.context, name, space, builtin, type, is_signed);
}

// An input may have no value or one that is no variable, so both tests must come before the symbol
// is read.
bool has_primitive_id_input(const spirv_translator& t) {
  return std::ranges::any_of(t.inputs, [](const spirv_translator::Interface& input) {
    return input.value != nullptr && input.value->kind == spirv_value_kind::Variable &&
           input.value->variable.symbol->builtin == BuiltinId::PrimitiveId;
  });
}

}  // namespace

// Decorations without a case are no error: the result is true whatever the number.
bool spirv_translator::cmpbep_spirv_decorate(std::span<const uint32_t> decoration) {
  // The decoration number, then its literals.
  if (decoration.empty()) return true;
  switch (static_cast<Decoration>(decoration[0])) {
    case Decoration::Component: has_component_decoration = true; break;
    case Decoration::NoContraction:
      // SPIR-V puts NoContraction on single arithmetic results, but here the first one turns
      // unsafe math off in the options of the whole context.
      context.options.unsafe_math = false;
      cmpbep_metadata_set_bool(context.metadata(), key::kDisallowContract);
      break;
    case Decoration::Sample: cmpbep_metadata_set_bool(context.metadata(), key::kPerSampleShading); break;
    default: break;
  }
  return true;
}

// The operands start at the mode; the entry point id that precedes it in the SPIR-V instruction
// must already be cut off.
bool spirv_translator::cmpbep_spirv_execution_mode(std::span<const uint32_t> operands) {
  if (operands.empty()) return true;
  const auto mode = static_cast<ExecutionMode>(operands[0]);
  const std::span<const uint32_t> literals = operands.subspan(1);
  // A literal that the instruction lacks reads as 0, so a short instruction never reads past the
  // span.
  const auto literal = [&](size_t index) { return index < literals.size() ? literals[index] : 0; };
  cmpbep_metadata& metadata = context.metadata();
  // The table comes first and settles its modes completely, so a case below for a mode with a row
  // would never run. Invocations with the literal 4 stores 4, while SpacingFractionalOdd stores 3
  // whatever follows it.
  if (const auto* row = std::ranges::find(kModes, mode, &ModeRow::mode); row != std::end(kModes)) {
    cmpbep_metadata_set_int(metadata, row->key, row->value.value_or(literal(0)));
    return true;
  }
  switch (mode) {
    case ExecutionMode::EarlyFragmentTests: cmpbep_metadata_set_bool(metadata, key::kEarlyFragmentTests); break;
    case ExecutionMode::PointMode: cmpbep_metadata_set_bool(metadata, key::kTessPointMode); break;
    case ExecutionMode::LocalSize:
      // LocalSize 8 8 1 stores 8, 8 and 1, one key for each axis.
      for (size_t axis = 0; axis < std::size(key::kWorkgroupSize); ++axis)
        cmpbep_metadata_set_int(metadata, key::kWorkgroupSize[axis], literal(axis));
      break;
    case ExecutionMode::Triangles:
      if (is_tessellation(shader_kind)) {
        cmpbep_metadata_set_int(metadata, key::kTessPrimitiveMode, kTessTriangles);
      } else {
        cmpbep_metadata_set_int(metadata, key::kGeomInPrimitiveMode, kGeomTriangles);
      }
      break;
    case ExecutionMode::OutputVertices:
      // The same literal is the size of the output patch in tessellation and the limit on emitted
      // vertices in a geometry shader.
      cmpbep_metadata_set_int(metadata, is_tessellation(shader_kind) ? key::kTessNVertices : key::kGeomMaxVertices,
                              literal(0));
      break;
    // The conditional picks the flag that is assigned. A width of 16 sets the 16-bit flag and any
    // other width the 32-bit one; the flag not picked keeps its value, so a module may state the
    // mode once for each width.
    case ExecutionMode::DenormFlushToZero:
      (literal(0) == kHalfWidth ? float_controls.flush_denormals_16 : float_controls.flush_denormals_32) = true;
      break;
    case ExecutionMode::RoundingModeRTZ:
      (literal(0) == kHalfWidth ? float_controls.round_to_zero_16 : float_controls.round_to_zero_32) = true;
      break;
    // The width literal is not looked at: preserving zeros, infinities and NaNs for one width
    // restricts the math options for all of them.
    case ExecutionMode::SignedZeroInfNanPreserve:
      context.options.finite_math = false;
      context.options.unsafe_math = false;
      context.options.signed_zeros = true;
      break;
    default: break;
  }
  return true;
}

bool spirv_translator::cmpbep_spirv_extension_supported(std::string_view name) {
  const auto* row = std::ranges::find(kExtensions, name, &ExtensionRow::name);
  if (row == std::end(kExtensions)) return false;
  return !row->feature || context.has_feature(*row->feature);
}

// Returns false for an unknown set and logs nothing itself, so the report is left to the caller.
bool spirv_translator::cmpbep_spirv_import_extended_set(uint32_t result_id, std::string_view name) {
  const spirv_extended_set* set = cmpbep_spirv_find_extended_set(name);
  if (set == nullptr) return false;
  id(result_id).per_kind.set = set;
  return true;
}

bool spirv_translator::cmpbep_spirv_layer_written() {
  cmpbep_metadata_set_bool(context.metadata(), key::kGeomLayeredRendering);
  return true;
}

// The ids are the operands of the composite constant: result type, result id, then x, y and z. At
// least five words are therefore needed, and the sizes are at 2, 3 and 4.
bool spirv_translator::cmpbep_spirv_workgroup_size_from_constants(std::span<const uint32_t> ids) {
  constexpr size_t kFirstSize = 2;
  if (ids.size() < kFirstSize + std::size(key::kWorkgroupSize))
    return cmpbep_spirv_invalid(*this, "Workgroup size without three components\n");
  for (size_t axis = 0; axis < std::size(key::kWorkgroupSize); ++axis) {
    const uint32_t size_id = ids[kFirstSize + axis];
    // The component ids come straight from the module, so each is checked before its constant is
    // looked up.
    if (!id_in_bounds(size_id)) return cmpbep_spirv_invalid(*this, "Node id too large (%u)\n", size_id);
    // These are the keys that LocalSize writes too, so the order of the two calls matters when a
    // module has both.
    cmpbep_metadata_set_int(context.metadata(), key::kWorkgroupSize[axis], spirv_constant_component(*this, size_id, 0));
  }
  return true;
}

// Must run after the execution modes and the input variables, since it reads the metadata of the
// former and searches the latter.
bool spirv_translator::cmpbep_spirv_end_declarations() {
  current_function = nullptr;
  current_block = nullptr;
  cmpbep_metadata& metadata = context.metadata();
  const cmpbep_descriptor_layout* pipeline = context.module->descriptor_layout;
  // The key stays unset without a pipeline layout or with a view count of 0.
  if (pipeline != nullptr && pipeline->view_count != 0)
    cmpbep_metadata_set_int(metadata, key::kNumViews, pipeline->view_count);
  switch (shader_kind) {
    case spirv_shader_kind::Fragment:
      // A fragment shader gets the internal input only if it reads the primitive id itself, and as
      // a varying; the stages below get theirs unconditionally, as attributes.
      if (has_primitive_id_input(*this))
        internal_input(*this, "gl_quor_PrimitiveID", Space::Varying, BuiltinId::PrimitiveId, kI32, true);
      break;
    case spirv_shader_kind::TessControl:
      internal_input(*this, "gl_quor_IndexBuffer", Space::Attribute, BuiltinId::IndexBuffer, kI32, false);
      break;
    case spirv_shader_kind::TessEvaluation:
      internal_input(*this, "gl_quor_PrimitiveID", Space::Attribute, BuiltinId::PrimitiveId, kI32, true);
      internal_input(*this, "gl_quor_TessCoord", Space::Attribute, BuiltinId::TessCoord,
                     cmpbep_type_with_lanes(kI16, 2), false);
      break;
    case spirv_shader_kind::Geometry: {
      // A count of 0 becomes one invocation, before the lowering below runs.
      if (cmpbep_metadata_get_int(metadata, key::kGeomInvocations) == 0)
        cmpbep_metadata_set_int(metadata, key::kGeomInvocations, 1);
      // The index input has one lane for each vertex that the table gives: with InputLines the
      // mode is 2 and the type two lanes of 32 bits.
      const uint32_t lanes = vertices_per_primitive(cmpbep_metadata_get_int(metadata, key::kGeomInPrimitiveMode));
      internal_input(*this, "gl_quor_IndexBufferInGeometry", Space::Attribute, BuiltinId::IndexBuffer,
                     cmpbep_type_with_lanes(kI32, lanes), false);
      internal_input(*this, "gl_quor_PrimitiveID", Space::Attribute, BuiltinId::PrimitiveId, kI32, true);
      // The function starts as a single block that exits at once, which makes it well formed even
      // if nothing is added to it.
      Function* copies = cmpbe_function_create(context, {}, "__global_to_attribute", false, {});
      cmpbep_block_set_terminator(cmpbep_block_new(copies), CMPBE_TERM_KIND_EXIT, nullptr, nullptr);
      // Comes last because it is handed only the context: the invocation count, the inputs and the
      // function have to be in there already.
      cmpbep_geom_lower(context);
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace quor
