// The uniforms through which the driver hands its own state to a shader.

#include <algorithm>
#include <string>

#include "compiler/shader/lir/context.h"

namespace quor {

using namespace lir;

namespace {

using enum BuiltinId;
using Precision = cmpbe_chunk_TPGE_precision;

// Marks a value that is not an array. It differs from a count of 1, which still gives an array
// type, of one element.
constexpr uint32_t kNoArray = 0;

// One row of the table below. The create function works on a copy of it, so adjustments for a
// stage or an option never reach the table.
struct UniformShape {
  BuiltinId builtin;
  Type element;
  uint32_t count;
  uint32_t alignment;
  Precision precision;
  bool is_signed = false;
  // Set where stages need separate symbols: symbols are looked up by name, so the suffix keeps a
  // vertex and a fragment shader from sharing one.
  bool per_stage = false;  // The stage is part of the name.
};

constexpr Type kF16x4 = cmpbep_type_with_lanes(kF16, 4);
constexpr Type kF32x4 = cmpbep_type_with_lanes(kF32, 4);

// Rows are found by their builtin, so their order is free. The two NonRmu buffers have no row
// because they are built before the lookup.
constexpr UniformShape kShapes[] = {
    {Ssbo, cmpbep_type_with_lanes(kI32, 4), 1, 16, Precision::High, true, true},
    {SsboMaxSize, kI32, 1, 4, Precision::High},
    {ImageSizes, cmpbep_type_with_lanes(kI32, 4), 1, 16, Precision::High, true, true},
    {TextureSizes, kF32x4, 1, 16, Precision::High, false, true},
    {AtomicCounters, cmpbep_type_with_lanes(kI32, 2), 8, 8, Precision::High, true},
    {ColorSpaceCoeff, kF16x4, 3, 8, Precision::Medium, false, true},
    {TileBufferConversion, kI32, kNoArray, 4, Precision::High},
    {VertexIsPreviousFragment, kBool16, kNoArray, 2, Precision::High},
    {TextureSizesSpirv, cmpbep_type_with_lanes(kI16, 2), 1, 4, Precision::Medium},
    {SamplerSpirv, kI8, 1, 1, Precision::Medium},
    {PatchVerticesInTessCtrl, kI32, kNoArray, 4, Precision::High},
    {PatchVerticesInTessEval, kI32, kNoArray, 4, Precision::High},
    {PointSizeParameters, kF16x4, kNoArray, 8, Precision::High},
    {PrimitivesGenerated, cmpbep_type_with_lanes(kI32, 2), kNoArray, 8, Precision::High},
    {SampleBuffers, kBool16, kNoArray, 2, Precision::Medium},
    {SamplePositions, cmpbep_type_with_lanes(kF16, 2), 16, 4, Precision::Medium},
    {TessIsPrevious, kBool16, kNoArray, 2, Precision::Medium},
    {ViewIdUniform, kI16, kNoArray, 2, Precision::Medium},
    {ViewportTransform, kF32x4, 2, 16, Precision::High},
    {Rotate, kF16x4, kNoArray, 8, Precision::Medium},
    {RotateInvert, kF16x4, kNoArray, 8, Precision::Medium},
    {RotatePointCoord, kF16x4, kNoArray, 8, Precision::Medium},
    {BlendColor, kF32x4, kNoArray, 16, Precision::High},
    {FragCoordOffset, cmpbep_type_with_lanes(kF32, 2), kNoArray, 4, Precision::High},
};

// The two buffers that are never served from the fast-access uniforms.
constexpr uint32_t kInternalBufferBytes = 112;
constexpr uint32_t kInternalBufferBinding = 216;
constexpr uint32_t kPerViewBufferBytes = 2;
constexpr uint32_t kPerViewBufferBinding = 217;

// Stages without a case of their own share the suffix "Compute".
std::string_view stage_suffix(ShaderKind kind) {
  switch (kind) {
    case ShaderKind::Vertex: return "Vertex";
    case ShaderKind::Fragment: return "Fragment";
    case ShaderKind::TessControl: return "TessCtrl";
    case ShaderKind::TessEvaluation: return "TessEval";
    case ShaderKind::Geometry: return "Geometry";
    default: return "Compute";
  }
}

// Describes the buffer as a uniform block whose single member is an array of signed 32-bit
// integers, then hangs that block on the symbol as its type. With 112 bytes the array has 112 / 4
// = 28 elements.
Symbol* cmpbep_builtin_buffer_create(Context& context, BuiltinId builtin, uint32_t bytes, uint32_t binding) {
  essl_mempool& arena = context.arena;
  auto* member = arena.make<cmpbe_chunk_TPSE>();
  member->name = cmpbe_chunk_STRI::of("array");
  member->xfb_offset = member->location = kNoSymbolLocation;
  member->type = cmpbep_type_desc_array(arena, cmpbep_type_desc_basic(arena, kI32, true, Precision::High),
                                        bytes / cmpbep_type_size_bytes(kI32));
  auto* block = arena.make<cmpbe_chunk_TPIB>(
      cmpbe_chunk_TPIB{BlockLayout::ColumnMajor, cmpbe_chunk_TPIB_kind::Uniform, bytes, 1, member});

  Symbol* symbol =
      cmpbep_symbol_get_or_create(context, builtin_name(builtin), Space::Uniform, bytes, cmpbep_type_size_bytes(kI32));
  symbol->builtin = builtin;
  symbol->type = arena.make<cmpbe_chunk_TYPE>(cmpbe_chunk_TYPE{.tpib = block});
  cmpbep_metadata_set_bool(symbol->metadata, key::kDisallowRmu);
  cmpbep_metadata_set_int(symbol->metadata, key::kBinding, binding);
  cmpbep_metadata_set_int(symbol->metadata, key::kSrtIndex, 0);
  return symbol;
}

// Runs when a builtin's slot in the module is still empty. The name has to be complete before the
// symbol is requested, since stage and option variants differ by it.
Symbol* cmpbep_builtin_uniform_create(Context& context, BuiltinId builtin) {
  if (builtin == NonRmuBuffer)
    return cmpbep_builtin_buffer_create(context, builtin, kInternalBufferBytes, kInternalBufferBinding);
  if (builtin == NonRmuPerViewBuffer)
    return cmpbep_builtin_buffer_create(context, builtin, kPerViewBufferBytes, kPerViewBufferBinding);
  // Either tessellation id may be asked for; the stage decides which is used, and every stage but
  // TessControl takes the evaluation one. The symbol's builtin can therefore differ from the id
  // requested.
  if (builtin == PatchVerticesInTessCtrl || builtin == PatchVerticesInTessEval) {
    builtin = context.kind() == ShaderKind::TessControl ? PatchVerticesInTessCtrl : PatchVerticesInTessEval;
  }
  const auto* row = std::ranges::find(kShapes, builtin, &UniformShape::builtin);
  // A builtin without a row gets BlendColor's symbol, and its own slot then keeps that same
  // pointer. BlendColor's row must stay in the table: without it this call would recurse without
  // end, as its slot is still null here.
  if (row == std::end(kShapes)) return cmpbep_builtin_uniform_get(context, BlendColor);

  UniformShape shape = *row;
  std::string name(builtin_name(builtin));
  if (shape.per_stage) name += stage_suffix(context.kind());
  // With gfx_hal the element shrinks from four 32-bit integers to two, so size and alignment both
  // drop from 16 bytes to 8. Count, sign and precision stay as in the row.
  if (builtin == Ssbo && context.options.gfx_hal) {
    shape.element = cmpbep_type_with_lanes(kI32, 2);
    shape.alignment = cmpbep_type_size_bytes(shape.element);
  } else if (builtin == TessIsPrevious && context.options.gfx_hal) {
    // Two 8-bit lanes take 2 bytes, so the row's alignment of 2 still holds.
    shape.element = cmpbep_type_with_lanes(kI8, 2);
  } else if (builtin == TessIsPrevious) {
    // Every stage other than geometry shares the "Fragment" name, unlike with stage_suffix, which
    // is why this row leaves per_stage unset.
    name += context.kind() == ShaderKind::Geometry ? "Geometry" : "Fragment";
  }

  // The maximum keeps a value that is no array from getting size zero: Rotate takes 8 * 1 = 8
  // bytes, ColorSpaceCoeff 8 * 3 = 24.
  const uint32_t bytes = cmpbep_type_size_bytes(shape.element) * std::max(shape.count, 1u);
  Symbol* symbol = cmpbep_symbol_get_or_create(context, name, Space::Uniform, bytes, shape.alignment);
  symbol->builtin = builtin;
  const cmpbe_chunk_TYPE element =
      cmpbep_type_desc_basic(context.arena, shape.element, shape.is_signed, shape.precision);
  symbol->type = context.arena.make<cmpbe_chunk_TYPE>(
      shape.count == kNoArray ? element : cmpbep_type_desc_array(context.arena, element, shape.count));
  // The only uniform from the table that gets this index here; the two buffers set it too.
  if (builtin == ColorSpaceCoeff) cmpbep_metadata_set_int(symbol->metadata, key::kSrtIndex, 0);
  return symbol;
}

}  // namespace

// Creates each builtin's symbol on first request and returns the same pointer afterwards. Stage
// and options are read only at that first request. The slot is held by reference across the
// creation, which may come back here to fill BlendColor's slot, so the container must not move its
// elements meanwhile.
Symbol* cmpbep_builtin_uniform_get(Context& context, BuiltinId builtin) {
  Symbol*& slot = context.module->builtin_uniforms.at(static_cast<size_t>(builtin));
  if (!slot) slot = cmpbep_builtin_uniform_create(context, builtin);
  return slot;
}

}  // namespace quor
