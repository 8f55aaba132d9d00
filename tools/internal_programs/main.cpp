// internal_programs: makes the Vulkan driver's table of prebuilt programs.
//
//   internal_programs definitions FILE          writes the preprocessor lines that the programs' sources include
//   internal_programs table FILE SOURCE...      compiles the programs and writes the table as C++ source
//
// A source is SPIR-V, named after its GLSL file (fill_buffer.comp.spv), or GLSL ES text (blit_image.frag.essl); the
// rows below give each source its number, name and stage, for SPIR-V the flat index of each binding of its set 0
// within its descriptor class, and for GLSL ES the lines that it is compiled with, after its #version line.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/shader/api/compiler.h"
#include "cutils/small_float.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/framebuffer.h"
#include "gpu/programs/definitions.h"
#include "gpu/programs/tess_patterns.h"
#include "tools/byte_array.h"
#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/capture_program_records.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/src/resources/ycbcr_matrices.h"

namespace quor::vulkan {
namespace {

using gpu::GlslDefinitions;

// A uniform block's std140 array of uvec4 steps by 16 bytes.
constexpr size_t kUniformRowBytes = 16;

// One row describes one prebuilt program. The fields are in the order of the initialisers that the
// macros below write, and the defaulted ones come last, so that a SPIR-V row can stop after
// flat_indices. Text members are views of string literals, so a row owns nothing but its index
// vector. write_table keeps pointers to rows, which stay valid because kPrograms lives as long as
// the tool runs.
struct program_row {
  // Decides the place of the program in the generated table, since write_table sorts by it; the
  // place of the row in kPrograms does not matter.
  internal_program id;
  // Written into the generated source twice, as the enumerator after internal_program:: and as a
  // string, so it has to spell an enumerator exactly. Error messages print it through data() with
  // %s, which relies on the view covering a whole literal with its terminator.
  std::string_view name;
  // Selects the compiler's shader kind and the stage written into the table. The rows with SPIR-V
  // sources are compute and those with GLSL ES sources are fragment.
  shader_stage stage;
  // Compared for equality with the name that write_table makes from a path: fill_buffer.comp.spv
  // loses its last extension and matches "fill_buffer.comp", while blit_image_color.frag.essl
  // keeps its whole name. Several rows may name one source.
  std::string_view source;
  // The position in the vector is the binding number in the shader and the value is the index
  // within the class, so a value may occur twice. The {0, 1, 0} of fill_buffer.comp puts bindings
  // 0 and 1 at indices 0 and 1 of one class, and binding 2 at index 0 of another.
  std::vector<uint32_t> flat_indices;  // By binding of set 0.
  // Whole preprocessor lines, each ending in a newline, because compile_essl puts more text
  // directly behind them.
  std::string_view defines = {};       // GLSL ES only.
  // The VkSamplerYcbcrModelConversion and VkSamplerYcbcrRange whose matrix a GLSL ES program takes; 0 for none.
  uint8_t ycbcr_model = 0, ycbcr_range = 0;
};

// The source and destination images, and the uniform block in the internal slot of the inline record.
const std::vector<uint32_t> kImageCopyBindings = {0, 1, kInlineRecordSlot};

// The four output elements, and the parameters in the internal slot of the inline record.
const std::vector<uint32_t> kQueryCopyBindings = {0, 1, 2, 3, kInlineRecordSlot};

// The tessellation jobs' arguments, their inline record, and the attributes of the tessellation tables, in the order
// of tessellation_binding.
const std::vector<uint32_t> kTessellationBindings = {0,
                                                     1,
                                                     kInlineRecordSlot,
                                                     to_underlying(tessellation_attribute::pattern_bytes),
                                                     to_underlying(tessellation_attribute::outer_levels),
                                                     to_underlying(tessellation_attribute::inner_levels),
                                                     to_underlying(tessellation_attribute::box_lowest),
                                                     to_underlying(tessellation_attribute::box_highest),
                                                     to_underlying(tessellation_attribute::counts),
                                                     to_underlying(tessellation_attribute::patch_sums),
                                                     to_underlying(tessellation_attribute::block_sums),
                                                     to_underlying(tessellation_attribute::group_sums),
                                                     to_underlying(tessellation_attribute::totals),
                                                     to_underlying(tessellation_attribute::indices),
                                                     to_underlying(tessellation_attribute::coordinates),
                                                     to_underlying(tessellation_attribute::primitives)};

// The allocator's arguments, then its images of the tables' attributes.
const std::vector<uint32_t> kTessellationAllocatorBindings = {
    0, 1, 2, 3, 4, 5, 6, to_underlying(tessellation_attribute::counts), to_underlying(tessellation_attribute::totals)};

// Expands to two initialisers, the enumerator and its spelling, which fill id and name together.
// As both come from one token they cannot disagree, and a misspelt program fails to compile here
// and not in the generated source.
#define PROGRAM(name) internal_program::name, #name

// A colour blit from a source of `dimension`, by the component classes of the source and the destination.
#define BLIT(name, dimension, source, destination)                               \
  {                                                                              \
    PROGRAM(name), shader_stage::fragment, "blit_image_color.frag.essl", {},     \
        "#define SOURCE_DIMENSION " #dimension "\n#define SOURCE_CLASS " #source \
        "\n#define DESTINATION_CLASS " #destination "\n"                         \
  }
// Works as BLIT does but passes the destination class alone. The class numbers are the same: 0, 1
// and 2 stand beside NONE, SINT and UINT in the names of the rows.
// READBACK(READBACK_1X_UNRESOLVED_COLOR_MRT1_OSINT, 1) thus compiles its source with the single
// line "#define DESTINATION_CLASS 1".
#define READBACK(name, destination)                                        \
  {                                                                        \
    PROGRAM(name), shader_stage::fragment, "readback_color.frag.essl", {}, \
        "#define DESTINATION_CLASS " #destination "\n"                     \
  }

// Depth, stencil or both, written from a blit's source or read back from the destination.
#define DEPTH_STENCIL(name, aspects, reads_coordinates)                        \
  {                                                                            \
    PROGRAM(name), shader_stage::fragment, "depth_stencil_copy.frag.essl", {}, \
        "#define ASPECTS " #aspects "\n" reads_coordinates                     \
  }
// A string literal for the last argument of DEPTH_STENCIL, which is not stringised there, so that
// it expands and joins the ASPECTS line by literal concatenation. With aspects 1 the row gets
// "#define ASPECTS 1", a newline, "#define READS_COORDINATES" and a newline; the blit rows pass ""
// and get the first line alone.
#define READS_COORDINATES "#define READS_COORDINATES\n"

// A blit from YCbCr of a model and range.
#define YCBCR_BLIT(name, model, range) \
  { PROGRAM(name), shader_stage::fragment, "blit_image_ycbcr.frag.essl", {}, {}, model, range }

// The rows may stand in any order, but two rules bind them. Rows that share a SPIR-V source need
// the same stage and flat indices, because the source is compiled with those of the first such
// row: the nine copy_image_raw.comp rows end up with one binary. And the source of every row has
// to be given to the table mode, which otherwise stops with an error. In the depth and stencil
// rows ASPECTS is 1 for depth, 2 for stencil, 3 for both and 4 for the D24 forms.
const program_row kPrograms[] = {
    BLIT(BLIT_IMAGE_COLOR_T2D_INONE_ONONE, 2, 0, 0),
    BLIT(BLIT_IMAGE_COLOR_T2D_INONE_OSINT, 2, 0, 1),
    BLIT(BLIT_IMAGE_COLOR_T2D_INONE_OUINT, 2, 0, 2),
    BLIT(BLIT_IMAGE_COLOR_T2D_ISINT_ONONE, 2, 1, 0),
    BLIT(BLIT_IMAGE_COLOR_T2D_ISINT_OSINT, 2, 1, 1),
    BLIT(BLIT_IMAGE_COLOR_T2D_ISINT_OUINT, 2, 1, 2),
    BLIT(BLIT_IMAGE_COLOR_T2D_IUINT_ONONE, 2, 2, 0),
    BLIT(BLIT_IMAGE_COLOR_T2D_IUINT_OSINT, 2, 2, 1),
    BLIT(BLIT_IMAGE_COLOR_T2D_IUINT_OUINT, 2, 2, 2),
    BLIT(BLIT_IMAGE_COLOR_T3D_INONE_ONONE, 3, 0, 0),
    BLIT(BLIT_IMAGE_COLOR_T3D_INONE_OSINT, 3, 0, 1),
    BLIT(BLIT_IMAGE_COLOR_T3D_INONE_OUINT, 3, 0, 2),
    BLIT(BLIT_IMAGE_COLOR_T3D_ISINT_ONONE, 3, 1, 0),
    BLIT(BLIT_IMAGE_COLOR_T3D_ISINT_OSINT, 3, 1, 1),
    BLIT(BLIT_IMAGE_COLOR_T3D_ISINT_OUINT, 3, 1, 2),
    BLIT(BLIT_IMAGE_COLOR_T3D_IUINT_ONONE, 3, 2, 0),
    BLIT(BLIT_IMAGE_COLOR_T3D_IUINT_OSINT, 3, 2, 1),
    BLIT(BLIT_IMAGE_COLOR_T3D_IUINT_OUINT, 3, 2, 2),
    YCBCR_BLIT(BLIT_IMAGE_COLOR_YUV_BT601FULL, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
               VK_SAMPLER_YCBCR_RANGE_ITU_FULL),
    YCBCR_BLIT(BLIT_IMAGE_COLOR_YUV_BT601NARROW, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
               VK_SAMPLER_YCBCR_RANGE_ITU_NARROW),
    // Chosen for either range; BT.709 video is of the narrow range.
    YCBCR_BLIT(BLIT_IMAGE_COLOR_YUV_BT709, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
               VK_SAMPLER_YCBCR_RANGE_ITU_NARROW),
    DEPTH_STENCIL(BLIT_IMAGE_D24S8, 4, ""),
    DEPTH_STENCIL(BLIT_IMAGE_DEPTH, 1, ""),
    DEPTH_STENCIL(BLIT_IMAGE_DEPTH_STENCIL, 3, ""),
    DEPTH_STENCIL(BLIT_IMAGE_STENCIL, 2, ""),
    READBACK(READBACK_1X_UNRESOLVED_COLOR_MRT1_ONONE, 0),
    READBACK(READBACK_1X_UNRESOLVED_COLOR_MRT1_OSINT, 1),
    READBACK(READBACK_1X_UNRESOLVED_COLOR_MRT1_OUINT, 2),
    DEPTH_STENCIL(READBACK_1X_UNRESOLVED_DEPTH, 1, READS_COORDINATES),
    DEPTH_STENCIL(READBACK_1X_UNRESOLVED_DEPTH_STENCIL, 3, READS_COORDINATES),
    DEPTH_STENCIL(READBACK_1X_UNRESOLVED_DEPTH_STENCIL_D24, 4, READS_COORDINATES),
    DEPTH_STENCIL(READBACK_1X_UNRESOLVED_STENCIL, 2, READS_COORDINATES),
    {PROGRAM(BEGIN_SUBPASS_DEFAULT), shader_stage::compute, "begin_subpass.comp", {0, 1, 2}},
    {PROGRAM(COPY_BUFFER_DEFAULT), shader_stage::compute, "copy_buffer.comp", {0, 1, 2, 3, 0}},
    {PROGRAM(COPY_IMAGE_RAW_TILED4_TILED4), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_TILED4_LINEAR), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_TILED4_TILED2), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_LINEAR_TILED4), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_LINEAR_LINEAR), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_LINEAR_TILED2), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_TILED2_TILED4), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_TILED2_LINEAR), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_RAW_TILED2_TILED2), shader_stage::compute, "copy_image_raw.comp", kImageCopyBindings},
    {PROGRAM(COPY_IMAGE_TEXELS_DEFAULT), shader_stage::compute, "copy_image_texels.comp", kImageCopyBindings},
    {PROGRAM(COPY_QUERY_RESULTS_DEFAULT), shader_stage::compute, "copy_query_results.comp", kQueryCopyBindings},
    {PROGRAM(COPY_QUERY_RESULTS_FEEDBACK_STREAM), shader_stage::compute, "copy_query_results_feedback_stream.comp",
     kQueryCopyBindings},
    {PROGRAM(CRC_FLAGS_PILOT_DEFAULT), shader_stage::compute, "crc_pilot.comp", {0}},
    {PROGRAM(CRC_FLAGS_PILOT_DISABLECRCREAD), shader_stage::compute, "crc_pilot_disable_crc_read.comp", {0}},
    {PROGRAM(DISPATCH_INDIRECT_DEFAULT), shader_stage::compute, "dispatch_indirect.comp", {0, 1, 2, 3}},
    {PROGRAM(DRAWCALLS_JOB_DEFAULT), shader_stage::compute, "draw_group.comp", {0, 1, 2, 3}},
    {PROGRAM(DRAWCALLS_JOB_INDIRECT), shader_stage::compute, "draw_group.comp", {0, 1, 2, 3}},
    {PROGRAM(DRAWCALLS_JOB_TESSGEOM), shader_stage::compute, "draw_group_amplified.comp", {0, 1, 2, 3}},
    {PROGRAM(DWB_SHADER_DEFAULT), shader_stage::fragment, "direct_write_back.frag.essl", {}},
    {PROGRAM(LINK_VIEW_DEFAULT), shader_stage::compute, "link_view.comp", {0, 1}},
    {PROGRAM(INDEX_SCAN_DEFAULT), shader_stage::compute, "index_scan.comp", {0, 1, 2, 3}},
    {PROGRAM(FILL_BUFFER_DEFAULT), shader_stage::compute, "fill_buffer.comp", {0, 1, 0}},
    {PROGRAM(FRAGMENT_PASS_DEFAULT), shader_stage::compute, "fragment_pass.comp", {0, 1}},
    {PROGRAM(GEOM_REORDER_DEFAULT), shader_stage::compute, "geometry_reorder.comp", {0, 0, kInlineRecordSlot}},
    {PROGRAM(GEOM_LAYER_DEFAULT), shader_stage::compute, "geometry_layer.comp", {0}},
    {PROGRAM(GEOM_BLOCK_DEFAULT), shader_stage::compute, "geometry_block.comp", {0}},
    {PROGRAM(GEOM_SUM_DEFAULT), shader_stage::compute, "geometry_sum.comp", {0}},
    {PROGRAM(GEOM_ALLOCATOR_DEFAULT), shader_stage::compute, "geometry_allocate.comp", {0, 1, 2, 3, 4, 5}},
    {PROGRAM(XFB_CAPTURE_FAST_DEFAULT), shader_stage::compute, "capture.comp", {0}},
    {PROGRAM(XFB_CAPTURE_SLOW_DEFAULT), shader_stage::compute, "capture_slow.comp", {0, 1, kInlineRecordSlot}},
    {PROGRAM(XFB_PREPARE_DEFAULT),
     shader_stage::compute,
     "capture_prepare.comp",
     {0, 1, 2, 3, 4, 5, kInlineRecordSlot, 6}},
    {PROGRAM(TESS_PASS1_GEOMETRY_QUAD), shader_stage::compute, "tess_pass1_geometry_quad.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS1_GEOMETRY_TRIANGLE), shader_stage::compute, "tess_pass1_geometry_triangle.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS1_ISOLINE), shader_stage::compute, "tess_pass1_isoline.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS1_QUAD), shader_stage::compute, "tess_pass1_quad.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS1_TRIANGLE), shader_stage::compute, "tess_pass1_triangle.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS2_ALLOCATOR_JOB_DEFAULT), shader_stage::compute, "tess_allocate.comp",
     kTessellationAllocatorBindings},
    {PROGRAM(TESS_PASS2_ALLOCATOR_JOB_GEOMETRY), shader_stage::compute, "tess_allocate_geometry.comp",
     kTessellationAllocatorBindings},
    {PROGRAM(TESS_PASS2_ALLOCATOR_JOB_IDVS), shader_stage::compute, "tess_allocate_tiling.comp",
     kTessellationAllocatorBindings},
    {PROGRAM(TESS_PASS2_BLOCK_DEFAULT), shader_stage::compute, "tess_pass2_block.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS2_PATCH_DEFAULT), shader_stage::compute, "tess_pass2_patch.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS2_SUM_DEFAULT), shader_stage::compute, "tess_pass2_sum.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_GEOMETRY_QUAD_TRIANGLEOUT), shader_stage::compute, "tess_pass3_index_quad.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_GEOMETRY_TRIANGLE_TRIANGLEOUT), shader_stage::compute, "tess_pass3_index_triangle.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_ISOLINE), shader_stage::compute, "tess_pass3_index_isoline.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_QUAD), shader_stage::compute, "tess_pass3_index_points.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_QUAD_TRIANGLEOUT), shader_stage::compute, "tess_pass3_index_quad.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_TRIANGLE), shader_stage::compute, "tess_pass3_index_points.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT), shader_stage::compute, "tess_pass3_index_triangle.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS3_POINT_ISOLINE), shader_stage::compute, "tess_pass3_point_isoline.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_POINT_QUAD), shader_stage::compute, "tess_pass3_point_quad.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS3_POINT_TRIANGLE), shader_stage::compute, "tess_pass3_point_triangle.comp",
     kTessellationBindings},
    {PROGRAM(TESS_PASS4_INDEX_DEFAULT), shader_stage::compute, "tess_pass4_index.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS4_INDEX_GEOMETRY), shader_stage::compute, "tess_pass4_index.comp", kTessellationBindings},
    {PROGRAM(TESS_PASS4_POINT_DEFAULT), shader_stage::compute, "tess_pass4_point.comp", kTessellationBindings},
    {PROGRAM(REMOVE_ADJACENCY_DEFAULT), shader_stage::compute, "remove_adjacency.comp", {0, 1, 2, kInlineRecordSlot}},
};

#undef YCBCR_BLIT
#undef READS_COORDINATES
#undef DEPTH_STENCIL
#undef READBACK
#undef BLIT
#undef PROGRAM

// Gives begin_subpass.comp its bindings and the places of the heap request, the tiler heap and the
// tiler context's lists. The values come from offsetof and the descriptor field constants, so
// moving a field changes the generated lines, and the SPIR-V then has to be built again from them.
void define_frame_start(GlslDefinitions& out) {
  using gpu::TilerHeap;
  // The offsetof values handed to words are in bytes. The two list constants are bit positions
  // within the tiler context, so they are divided by 32 here to give word indices and go through
  // number as they are: a list field that began at bit 64 would become word 2. A field that did
  // not begin on a word would lose its remainder.
  out.binding("BEGIN_LOCAL_BLOCK", begin_subpass_binding::local_block)
      .binding("BEGIN_TILER_CONTEXT", begin_subpass_binding::tiler_context)
      .binding("BEGIN_TILER_HEAP", begin_subpass_binding::tiler_heap)
      .words("HEAP_REQUEST_MEMORY", offsetof(tiler_heap_request, memory))
      .words("HEAP_REQUEST_BYTES", offsetof(tiler_heap_request, bytes))
      .words("TILER_HEAP_SIZE", offsetof(TilerHeap, size))
      .words("TILER_HEAP_START", offsetof(TilerHeap, start))
      .words("TILER_HEAP_NEXT_FREE", offsetof(TilerHeap, next_free))
      .words("TILER_HEAP_END", offsetof(TilerHeap, end))
      .number("TILER_FIRST_LIST", gpu::TilerContext::kFirstList.first / 32)
      .number("TILER_LAST_LIST", gpu::TilerContext::kLastList.first / 32);
}

// Describes what the draw-group programs share with the driver: the index scan's results, varying
// memory, the draw record with the records it leads to, and the job and attribute fields that are
// patched. The GLSL has no view of the C++ structs and relies on these numbers alone, so a new
// field that a program reads needs a line here.
void define_draw_groups(GlslDefinitions& out) {
  using gpu::AttributeBuffer;
  // Some GLSL names differ from the C++ fields behind them. PARAMETERS_BASE_VERTEX is first_vertex
  // while PARAMETERS_VERTEX_BASE is vertex_base, and RECORD_DRAW_PARAMETERS and RECORD_PARAMETERS
  // are two separate fields of draw_record. BUFFER_ADDRESS_UPPER_BITS takes the end of the high
  // address field and subtracts the 32 bits of the first word: a field at bit 32 that was 24 bits
  // wide would give 32 + 24 - 32 = 24.
  out.binding("DRAW_GROUP_SUBPASS", draw_group_binding::subpass)
      .binding("DRAW_GROUP_DRAWS", draw_group_binding::draws)
      .binding("DRAW_GROUP_SLOTS", draw_group_binding::slots)
      .binding("DRAW_GROUP_SCANS", draw_group_binding::scans)
      .words("SCAN_BY_PASS", offsetof(index_scan_record, by_pass))
      .words("SCAN_RANGES", offsetof(index_scan_record, ranges))
      .words("SCAN_RANGE_WORDS", sizeof(index_scan_range))
      .words("SCAN_LOWEST", offsetof(index_scan_range, lowest))
      .words("SCAN_NOT_HIGHEST", offsetof(index_scan_range, not_highest))
      .number("INDEX_SCAN_SLICES", kIndexScanSlices)
      .binding("DRAW_GROUP_WORKGROUP_SIZE", kDrawGroupWorkgroupSize)
      .words("VARYING_MEMORY", offsetof(varying_memory_record, memory))
      .words("VARYING_BYTES", offsetof(varying_memory_record, bytes))
      .words("VARYING_USED", offsetof(varying_memory_record, used))
      .words("RECORD_WORDS", sizeof(draw_record))
      .words("RECORD_DRAW_PARAMETERS", offsetof(draw_record, draw_parameters))
      .words("PARAMETERS_VERTEX_BASE", offsetof(draw_parameters_record, vertex_base))
      .words("PARAMETERS_INSTANCE_BASE", offsetof(draw_parameters_record, instance_base))
      .words("PARAMETERS_BASE_VERTEX", offsetof(draw_parameters_record, first_vertex))
      .words("PARAMETERS_BASE_INSTANCE", offsetof(draw_parameters_record, first_instance))
      .words("RECORD_INDEX_DATA", offsetof(draw_record, index_data))
      .words("RECORD_PARAMETERS", offsetof(draw_record, parameters))
      .words("RECORD_TILER_JOB", offsetof(draw_record, tiler_job))
      .words("RECORD_INDEX_SIZE", offsetof(draw_record, index_size))
      .words("RECORD_INDEX_COUNT", offsetof(draw_record, index_count))
      .words("RECORD_JOB_TYPES", offsetof(draw_record, job_types))
      .field("KEPT_STAGE_JOB_TYPE", kept_job_types::kStageJob)
      .field("KEPT_TILER_SIDE_JOB_TYPE", kept_job_types::kTilerSideJob)
      .words("RECORD_VERTEX_JOB", offsetof(draw_record, vertex_job))
      .words("RECORD_ATTRIBUTES", offsetof(draw_record, attributes))
      .words("RECORD_ATTRIBUTE_BUFFERS", offsetof(draw_record, attribute_buffers))
      .words("RECORD_LOCATION_COUNT", offsetof(draw_record, location_count))
      .words("RECORD_ATTRIBUTE_BUFFER_COUNT", offsetof(draw_record, attribute_buffer_count))
      .words("RECORD_VARYING_BUFFERS", offsetof(draw_record, varying_buffers))
      .words("RECORD_VARYING_KINDS", offsetof(draw_record, varying_kinds))
      .words("RECORD_INDEX_MODE", offsetof(draw_record, index_mode))
      .words("RECORD_INDEX_BLOCK_OFFSET", offsetof(draw_record, index_block_offset))
      .words("RECORD_VARYING_SLOTS", offsetof(draw_record, varying_slots))
      .words("RECORD_RESTART_INDEX", offsetof(draw_record, restart_index))
      .words("RECORD_INDEX_RANGE", offsetof(draw_record, index_range))
      .words("RECORD_COUNT_RECORD", offsetof(draw_record, count_record))
      .words("COUNT_RECORD_COUNT", offsetof(draw_count_record, count))
      .words("COUNT_RECORD_COMMAND", offsetof(draw_count_record, command))
      .number("COUNT_RECORD_BY_BYTES", kByteCountMarker)
      .words("BYTE_COUNT_STRIDE", offsetof(draw_byte_count_record, vertex_stride))
      .words("BYTE_COUNT_OFFSET", offsetof(draw_byte_count_record, counter_offset))
      .number("INDEX_MODE_WITH_OFFSET", kIndexModeWithOffset)
      .number("VIEW_VERTEX_JOB_BYTES", kViewVertexJobBytes)
      .number("VIEW_TILER_JOB_BYTES", kViewTilerJobBytes)
      .number("VIEW_INDEXED_VERTEX_JOB_BYTES", kViewIndexedVertexJobBytes)
      .words("INDEXED_VERTEX_DRAW", offsetof(gpu::IndexedVertexJob, vertex_draw))
      .number("JOB_TYPE_INDEXED_VERTEX", gpu::JobType::IndexedVertex)
      .field("PRIMITIVE_POINT_SIZE_SOURCE", gpu::Primitive::kPointSizeSource)
      .number("POINT_SIZE_CONSTANT", gpu::PointSizeSource::Constant)
      .number("ATTRIBUTE_BYTES", sizeof(gpu::Attribute))
      .field("ATTRIBUTE_OFFSET", gpu::Attribute::kOffset)
      .number("OFFSET_ENTRY_BYTES", sizeof(vertex_offset_entry))
      .words("OFFSET_ENTRY_BASE", offsetof(vertex_offset_entry, base))
      .words("OFFSET_ENTRY_STRIDE", offsetof(vertex_offset_entry, stride))
      .number("BUFFER_ADDRESS_UPPER_BITS",
              AttributeBuffer::kAddressHigh.first + AttributeBuffer::kAddressHigh.width - 32)
      .number("VARYING_KIND_NONE", varying_buffer_kind::none)
      .number("VARYING_KIND_POSITION", varying_buffer_kind::position)
      .number("VARYING_KIND_POINT_SIZE", varying_buffer_kind::point_size);
}

// What the draw-group program of geometry and tessellation stages reads and writes of a draw's stage records.
void define_amplified_draws(GlslDefinitions& out) {
  // Several names say more than the fields they stand for: GEOMETRY_INVOCATIONS is
  // vertices_per_group, GEOMETRY_COUNT_JOB is vertex_stage_job, OUTPUT_TABLE_VERTICES, _LAYERS and
  // _INDICES are first, count and total, and TESS_RECORD_PATCH_SIZE and
  // TESS_RECORD_CONTROL_VERTICES are draw_state_value and program_value. OUTPUT_TABLE_ENTRIES is
  // the size of the table's struct, so it points just past it. The tessellation_area values go
  // through number, without the treatment that words gives to byte offsets.
  out.words("RECORD_GEOMETRY", offsetof(draw_record, geometry))
      .words("RECORD_TESSELLATION", offsetof(draw_record, tessellation))
      .words("GEOMETRY_STAGE_JOB", offsetof(geometry_record, geometry_job))
      .words("GEOMETRY_REORDER_JOB", offsetof(geometry_record, reorder_job))
      .words("GEOMETRY_LAYER_COPIES", offsetof(geometry_record, layer_copies))
      .words("GEOMETRY_OUTPUT_TABLE", offsetof(geometry_record, output_table))
      .words("GEOMETRY_VARYING_KINDS", offsetof(geometry_record, varying_kinds))
      .words("GEOMETRY_VARYING_BUFFERS", offsetof(geometry_record, varying_buffers))
      .words("GEOMETRY_VARYING_SLOTS", offsetof(geometry_record, varying_slots))
      .words("GEOMETRY_INVOCATIONS", offsetof(geometry_record, vertices_per_group))
      .words("GEOMETRY_TOPOLOGY", offsetof(geometry_record, topology))
      .words("GEOMETRY_LAYER_COUNT", offsetof(geometry_record, layer_count))
      .words("GEOMETRY_COUNT_JOB", offsetof(geometry_record, vertex_stage_job))
      .words("GEOMETRY_EXPANSION", offsetof(geometry_record, expansion_record))
      .words("GEOMETRY_DRAW_PARAMETERS", offsetof(geometry_record, draw_parameters))
      .words("GEOMETRY_TILER_JOB", offsetof(geometry_record, tiler_job))
      .words("EXPANSION_COUNTERS", offsetof(geometry_expansion_record, counters))
      .words("EXPANSION_INVOCATIONS", offsetof(geometry_expansion_record, invocations))
      .words("EXPANSION_ARRAYS", offsetof(geometry_expansion_record, arrays))
      .words("EXPANSION_BLOCKS", offsetof(geometry_expansion_record, blocks))
      .number("EXPANSION_BLOCK", kExpansionBlock)
      .binding("EXPANSION_GEOMETRY", geometry_count_binding::geometry)
      .binding("ALLOCATOR_GEOMETRY", geometry_allocator_binding::geometry)
      .binding("ALLOCATOR_SUBPASS", geometry_allocator_binding::subpass)
      .words("PARAMETERS_GEOMETRY_COUNTS", kParametersGeometryCounts)
      .words("PARAMETERS_GEOMETRY_STARTS", kParametersGeometryStarts)
      .words("GEOMETRY_LISTED", offsetof(geometry_record, listed))
      .words("GEOMETRY_INDEX_BUFFER_INPUT", offsetof(geometry_record, index_buffer_input))
      .words("GEOMETRY_LISTED_COUNT", offsetof(geometry_record, listed_count))
      .words("OUTPUT_TABLE_VERTICES", offsetof(geometry_output_table, first))
      .words("OUTPUT_TABLE_LAYERS", offsetof(geometry_output_table, count))
      .words("OUTPUT_TABLE_INDICES", offsetof(geometry_output_table, total))
      .words("OUTPUT_TABLE_ENTRIES", sizeof(geometry_output_table))
      .words("PARAMETERS_GEOMETRY_INDICES", kParametersGeometryIndices)
      .words("PARAMETERS_GEOMETRY_VERTEX_BASE", kParametersGeometryVertexBase)
      .words("PARAMETERS_GEOMETRY_INSTANCE_STRIDE", kParametersGeometryInstanceStride)
      .words("PARAMETERS_GEOMETRY_GROUPS", kParametersGeometryGroupsX)
      .number("VARYING_KIND_INDEX_STREAM", varying_buffer_kind::index_stream)
      .words("TESS_RECORD_OUTPUT", offsetof(tessellation_record, output))
      .words("TESS_RECORD_GEOMETRY", offsetof(tessellation_record, geometry))
      .words("GEOMETRY_TESSELLATION_INPUT", offsetof(geometry_record, tessellation_input))
      .words("TESS_RECORD_CONTROL_JOB", offsetof(tessellation_record, control_job))
      .words("TESS_RECORD_PASS1_JOB", offsetof(tessellation_record, pass1_job))
      .words("TESS_RECORD_PATCH_JOB", offsetof(tessellation_record, patch_job))
      .words("TESS_RECORD_BLOCK_JOB", offsetof(tessellation_record, block_job))
      .words("TESS_RECORD_SUM_JOB", offsetof(tessellation_record, sum_job))
      .words("TESS_RECORD_ALLOCATOR_JOB", offsetof(tessellation_record, allocator_job))
      .words("TESS_RECORD_PATCH_SIZE", offsetof(tessellation_record, draw_state_value))
      .words("TESS_RECORD_CONTROL_VERTICES", offsetof(tessellation_record, program_value))
      .words("TESS_RECORD_LISTED", offsetof(tessellation_record, listed))
      .words("TESS_RECORD_LISTED_COUNT", offsetof(tessellation_record, listed_count))
      .number("TESS_AREA_LEVELS", tessellation_area::levels)
      .number("TESS_AREA_BOX", tessellation_area::box)
      .number("TESS_AREA_COUNTS", tessellation_area::counts)
      .number("TESS_AREA_PATCH_SUMS", tessellation_area::patch_sums)
      .number("TESS_AREA_BLOCK_SUMS", tessellation_area::block_sums)
      .number("TESS_AREA_GROUP_SUMS", tessellation_area::group_sums)
      .number("TESS_AREA_TOTALS", tessellation_area::totals)
      .number("TESS_SUMS_BYTES", sizeof(tessellation_sums))
      .number("TESS_COUNTS_BYTES", sizeof(tessellation_counts))
      .words("TESS_COUNTS_PATCHES", offsetof(tessellation_counts, patches))
      .words("TESS_COUNTS_PATCHES_PER_INSTANCE", offsetof(tessellation_counts, patches_per_instance))
      .number("VARYING_KIND_PACKED_PER_PATCH", varying_buffer_kind::packed_per_patch)
      .number("VARYING_KIND_TESSELLATION_LEVELS", varying_buffer_kind::tessellation_levels)
      .number("VARYING_KIND_BOUNDING_BOX", varying_buffer_kind::bounding_box)
      .words("PARAMETERS_CONTROL_ROW_BIAS", kParametersControlRowBias)
      .words("PARAMETERS_CONTROL_INSTANCE_STRIDE", kParametersControlInstanceStride)
      .words("PARAMETERS_PATCHES_PER_INSTANCE", kParametersPatchesPerInstance)
      .number("JOB_TYPE_COMPUTE", gpu::JobType::Compute)
      .number("JOB_TYPE_TILER", gpu::JobType::Tiler);
}

// Covers remove_adjacency.comp. The using enum stays inside the function because the binding enums
// of other programs have enumerators of the same names, such as arguments and parameters, which
// would clash in a wider scope.
void define_adjacency_removal(GlslDefinitions& out) {
  using enum remove_adjacency_binding;
  // The arguments reach the program as a uniform block of uvec4 rows, so the struct's size is
  // rounded up to whole rows of 16 bytes. A struct of 20 bytes needs 2 rows and one of 32 also
  // needs 2; rounding down would leave the last fields of the first one outside the declared
  // array.
  out.binding("ADJACENCY_SUBPASS", subpass)
      .binding("ADJACENCY_PARAMETERS", parameters)
      .binding("ADJACENCY_TILER_JOB", tiler_job)
      .binding("ADJACENCY_ARGUMENTS", arguments)
      .binding("ADJACENCY_ARGUMENT_ROWS", div_round_up(sizeof(remove_adjacency_arguments), kUniformRowBytes))
      .words("ADJACENCY_TOPOLOGY", offsetof(remove_adjacency_arguments, topology))
      .words("ADJACENCY_NOT_INDEXED", offsetof(remove_adjacency_arguments, not_indexed))
      .words("ADJACENCY_RESTART_INDEX", offsetof(remove_adjacency_arguments, restart_index))
      .words("ADJACENCY_INDEX_SIZE", offsetof(remove_adjacency_arguments, index_size))
      .words("ADJACENCY_INDICES", offsetof(remove_adjacency_arguments, indices))
      .number("ADJACENCY_LINES", adjacency_topology::lines)
      .number("ADJACENCY_LINE_STRIP", adjacency_topology::line_strip)
      .number("ADJACENCY_TRIANGLES", adjacency_topology::triangles)
      .number("ADJACENCY_TRIANGLE_STRIP", adjacency_topology::triangle_strip);
}

// Covers geometry_reorder.comp, which works with two structs: its own arguments and the
// geometry_record that define_amplified_draws also describes. The GEOMETRY_ names are therefore
// split between the two functions. All of them land in one generated file, so a name added here
// must not already be defined there with another value.
void define_geometry_reorder(GlslDefinitions& out) {
  using namespace primitive_class;
  // The TOPOLOGY_ values come from primitive_class, not from the adjacency_topology enum that
  // define_adjacency_removal uses, so the ADJACENCY_ and TOPOLOGY_ constants are not
  // interchangeable in a shader. REORDER_TOPOLOGY is the place of the argument that is compared
  // with these, and is itself no topology.
  out.binding("REORDER_SUBPASS", geometry_reorder_binding::subpass)
      .binding("REORDER_INDICES", geometry_reorder_binding::indices)
      .binding("REORDER_ARGUMENTS", geometry_reorder_binding::arguments)
      .binding("REORDER_ARGUMENT_ROWS", div_round_up(sizeof(geometry_reorder_arguments), kUniformRowBytes))
      .words("REORDER_GEOMETRY", offsetof(geometry_reorder_arguments, geometry))
      .words("REORDER_TOPOLOGY", offsetof(geometry_reorder_arguments, topology))
      .words("REORDER_SEQUENTIAL", offsetof(geometry_reorder_arguments, sequential))
      .words("REORDER_RESTART_INDEX", offsetof(geometry_reorder_arguments, restart_index))
      .words("GEOMETRY_REORDER_OUTPUT", offsetof(geometry_record, reorder_output))
      .words("GEOMETRY_INPUT_COUNT", offsetof(geometry_record, input_count))
      .words("GEOMETRY_INPUT_FIRST", offsetof(geometry_record, input_first))
      .number("TOPOLOGY_POINTS", kPoints)
      .number("TOPOLOGY_LINES", kLines)
      .number("TOPOLOGY_LINE_STRIP", kLineStrip)
      .number("TOPOLOGY_TRIANGLES", kTriangles)
      .number("TOPOLOGY_TRIANGLE_STRIP", kTriangleStrip)
      .number("TOPOLOGY_TRIANGLE_FAN", kTriangleFan)
      .number("TOPOLOGY_LINES_ADJACENCY", kLinesWithAdjacency)
      .number("TOPOLOGY_LINE_STRIP_ADJACENCY", kLineStripWithAdjacency)
      .number("TOPOLOGY_TRIANGLES_ADJACENCY", kTrianglesWithAdjacency)
      .number("TOPOLOGY_TRIANGLE_STRIP_ADJACENCY", kTriangleStripWithAdjacency);
}

// Serves the programs of the four tessellation passes and their allocators. The passes share one
// set of bindings, kTessellationBindings, whose order has to follow tessellation_binding: the
// enumerator gives the shader its binding number, and the list's entry at that position gives the
// compiler the flat index. A new binding therefore needs both an enumerator and an entry at the
// same position.
void define_tessellation(GlslDefinitions& out) {
  using enum tessellation_binding;
  using V = tessellation_viewport_record;
  // The constants of the tessellator proper come from the gpu library, which also provides the
  // pattern tables, and join the same definitions.
  gpu::define_tessellator(out);
  // The unqualified names are enumerators of tessellation_binding. TRIANGLE_COUNTS is an offset
  // within the count table but is passed to number and not to words, so the shader receives it in
  // bytes, unlike the viewport offsets above it.
  out.binding("TESS_FIRST_ARGUMENT", first_argument)
      .binding("TESS_SECOND_ARGUMENT", second_argument)
      .binding("TESS_VIEWPORT", viewport)
      .binding("TESS_VIEWPORT_ROWS", div_round_up(sizeof(V), kUniformRowBytes))
      .binding("TESS_PATTERN_BYTES", pattern_bytes)
      .binding("TESS_OUTER_LEVELS", outer_levels)
      .binding("TESS_INNER_LEVELS", inner_levels)
      .binding("TESS_BOX_LOWEST", box_lowest)
      .binding("TESS_BOX_HIGHEST", box_highest)
      .binding("TESS_COUNTS", counts)
      .binding("TESS_PATCH_SUMS", patch_sums)
      .binding("TESS_BLOCK_SUMS", block_sums)
      .binding("TESS_GROUP_SUMS", group_sums)
      .binding("TESS_TOTALS", totals)
      .binding("TESS_INDICES", indices)
      .binding("TESS_COORDINATES", coordinates)
      .binding("TESS_PRIMITIVES", primitives)
      .binding("TESS_WORKGROUP_SIZE", kTessellationWorkgroupSize)
      .words("TESS_OUTPUT_PRIMITIVE", offsetof(V, output_primitive))
      .words("TESS_PARTITIONING", offsetof(V, partitioning))
      .words("TESS_SCALE", offsetof(V, scale))
      .words("TESS_HALF_LINE_WIDTH", offsetof(V, half_line_width))
      .words("TESS_CULLS_BY_BOX", offsetof(V, culls_by_box))
      .number("TRIANGLE_COUNTS", offsetof(tess_patterns::CountTable, triangle_counts))
      .number("PATCHES_PER_BLOCK", kPatchesPerBlock)
      .number("BLOCKS_PER_GROUP", kBlocksPerGroup)
      .number("DOMAIN_ISOLINES", tessellation_primitive::isolines)
      .number("DOMAIN_TRIANGLES", tessellation_primitive::triangles)
      .number("DOMAIN_QUADS", tessellation_primitive::quads);
  using O = tessellation_output;
  using R = tessellation_record;
  // The allocators have a binding enum of their own, and their flat indices come from
  // kTessellationAllocatorBindings. Its enumerators are qualified here because counts and totals
  // already mean those of tessellation_binding in this function, and tessellation_area repeats
  // indices, coordinates and primitives as well. Mixing them up would compile and give the shader
  // a wrong binding or area.
  out.binding("TESS_ALLOCATOR_OUTPUT", tessellation_allocator_binding::output)
      .binding("TESS_ALLOCATOR_COUNTS", tessellation_allocator_binding::counts)
      .binding("TESS_ALLOCATOR_TOTALS", tessellation_allocator_binding::totals)
      .words("TESS_OUTPUT_INDICES", offsetof(O, indices))
      .words("TESS_OUTPUT_MEMORY", offsetof(O, memory))
      .words("TESS_OUTPUT_RECORD", offsetof(O, record))
      .words("TESS_OUTPUT_EVALUATION_JOB", offsetof(O, evaluation_job))
      .words("TESS_OUTPUT_TILER_JOB", offsetof(O, tiler_job))
      .words("TESS_OUTPUT_PASS4_INDEX_JOB", offsetof(O, pass4_index_job))
      .words("TESS_OUTPUT_PASS4_POINT_JOB", offsetof(O, pass4_point_job))
      .words("TESS_OUTPUT_VARYING_KINDS", offsetof(O, varying_kinds))
      .words("TESS_OUTPUT_VARYING_BUFFERS", offsetof(O, varying_buffers))
      .words("TESS_OUTPUT_VARYING_SLOTS", offsetof(O, varying_slots))
      .words("TESS_OUTPUT_JOB_TYPES", offsetof(O, job_types))
      .words("TESS_RECORD_PASS3_INDEX_JOB", offsetof(R, pass3_index_job))
      .words("TESS_RECORD_PASS3_POINT_JOB", offsetof(R, pass3_point_job))
      .words("TESS_RECORD_WORK_AREA", offsetof(R, work_area))
      .words("TESS_RECORD_VARYING_KINDS", offsetof(R, varying_kinds))
      .words("TESS_RECORD_VARYING_BUFFERS", offsetof(R, varying_buffers))
      .words("TESS_RECORD_VARYING_SLOTS", offsetof(R, varying_slots))
      .number("TESS_AREA_INDICES", tessellation_area::indices)
      .number("TESS_AREA_COORDINATES", tessellation_area::coordinates)
      .number("TESS_AREA_PRIMITIVES", tessellation_area::primitives)
      .number("VARYING_KIND_TESSELLATION_COORDINATE", varying_buffer_kind::tessellation_coordinate)
      .number("VARYING_KIND_PRIMITIVE_ID", varying_buffer_kind::primitive_id);
}

// Covers three kinds of program: the fast capture, the slow capture and the preparation before
// them. The GLSL names carry the prefixes CAPTURE_, SLOW_CAPTURE_ and PREPARE_, as the binding
// enums repeat names such as record, draw and arguments.
void define_capture(GlslDefinitions& out) {
  using gpu::VectorType;
  // The row of a format code within the attribute word that holds it.
  constexpr BitField<uint32_t> kAttributeFormatIndex{gpu::Attribute::kFormat.first + cobj_pixel_format::kIndex.first,
                                                     cobj_pixel_format::kIndex.width};
  // CAPTURE_FORMAT_INDEX is a field inside a field, so the position of the format within the
  // attribute and that of the index within the format are added, and the width is the inner one.
  // If the format began at bit 10 and the index at bit 12 of it, the index would be read from bit
  // 22 of the attribute.
  out.binding("CAPTURE_RECORD", capture_binding::record)
      .binding("CAPTURE_WORKGROUP_SIZE", kCaptureWorkgroupSize)
      .words("CAPTURE_BUFFER_TABLE", offsetof(capture_record, buffers))
      .words("CAPTURE_ATTRIBUTES", offsetof(capture_record, attributes))
      .words("CAPTURE_SOURCES", offsetof(capture_record, sources))
      .words("CAPTURE_SOURCE_BUFFERS", offsetof(capture_record, source_buffers))
      .words("CAPTURE_STRIDES", offsetof(capture_record, strides))
      .words("CAPTURE_START_BYTES", offsetof(capture_record, start_bytes))
      .words("CAPTURE_END_BYTES", offsetof(capture_record, end_bytes))
      .words("CAPTURE_VERTICES", offsetof(capture_record, vertices))
      .words("CAPTURE_LEADING", offsetof(capture_record, leading))
      .number("CAPTURE_BUFFERS", kCaptureBuffers)
      .number("CAPTURE_ATTRIBUTE_COUNT", kCaptureAttributes)
      .field("CAPTURE_FORMAT_INDEX", kAttributeFormatIndex)
      .number("CAPTURE_UINT32", VectorType::Uint32)
      .number("CAPTURE_SINT32", VectorType::Sint32)
      .number("CAPTURE_FLOAT32", VectorType::Float32)
      .number("VECTOR_ROW_STEP", gpu::kVectorRowStep);
  // The slow capture adds just these bindings of its own. Its row lists {0, 1, kInlineRecordSlot},
  // so two bindings are in one class and the third is the uniform block in the internal slot.
  out.binding("SLOW_CAPTURE_RECORD", slow_capture_binding::record)
      .binding("SLOW_CAPTURE_DRAW", slow_capture_binding::draw)
      .binding("SLOW_CAPTURE_ARGUMENTS", slow_capture_binding::arguments);
  using enum capture_prepare_binding;
  // The row of capture_prepare.comp shows how bindings and flat indices part: bindings 0 to 5 keep
  // their numbers, binding 6 is the inline record's slot, and binding 7 goes on with index 6.
  // Reordering capture_prepare_binding therefore means reordering that list. The two TARGET_
  // offsets lie in the transform feedback query's memory; they go through words, while
  // define_records gives the availability offset of the same queries through number, so the
  // shaders must not treat them as one unit.
  out.binding("PREPARE_RECORD", record)
      .binding("PREPARE_PROGRESS", progress)
      .binding("PREPARE_COUNTERS", counters)
      .binding("PREPARE_PARAMETERS", parameters)
      .binding("PREPARE_TARGETS", targets)
      .binding("PREPARE_ARGUMENTS", arguments)
      .binding("PREPARE_COUNTER_TARGETS", counter_targets)
      .binding("PREPARE_DRAW", draw)
      .words("PREPARE_TOPOLOGY", offsetof(capture_prepare_arguments, topology))
      .binding("PREPARE_ARGUMENT_ROWS", div_round_up(sizeof(capture_prepare_arguments), kUniformRowBytes))
      .words("PREPARE_INDICES_FED", offsetof(capture_prepare_arguments, indices_fed))
      .words("PREPARE_GEOMETRY_STREAM", offsetof(capture_prepare_arguments, geometry_stream))
      .words("PREPARE_COUNTERS_PENDING", offsetof(capture_prepare_arguments, counters_pending))
      .words("PREPARE_PRIMITIVE_LIMIT", offsetof(capture_prepare_arguments, primitive_limit))
      .words("PREPARE_VERTICES_PER_PRIMITIVE", offsetof(capture_prepare_arguments, vertices_per_primitive))
      .words("PROGRESS_BYTES", offsetof(capture_progress, bytes))
      .words("PROGRESS_PRIMITIVES_WRITTEN", offsetof(capture_progress, primitives_written))
      .words("PROGRESS_PRIMITIVES_NEEDED", offsetof(capture_progress, primitives_needed))
      .words("TARGET_PRIMITIVES_WRITTEN", kTransformFeedbackWrittenOffset)
      .words("TARGET_PRIMITIVES_NEEDED", kTransformFeedbackNeededOffset);
}

// Describes the records that link_view.comp walks: a view with its values and entry count, and an
// array of link entries whose stride is the size of the struct.
void define_secondary_links(GlslDefinitions& out) {
  // LINK_ENTRY_PART is the place of the field first_word, and LINK_PART_BITS its width, counted
  // from the bytes of the member so that it follows a change of type: a two-byte member gives 8 *
  // 2 = 16 bits.
  out.binding("LINK_VIEW", link_view_binding::view)
      .binding("LINK_ENTRIES", link_view_binding::entries)
      .binding("LINK_WORKGROUP_SIZE", kLinkViewWorkgroupSize)
      .words("LINK_ENTRY_WORDS", sizeof(link_entry))
      .words("LINK_ENTRY_ADDRESS", offsetof(link_entry, address))
      .words("LINK_ENTRY_VALUE", offsetof(link_entry, value))
      .words("LINK_ENTRY_PART", offsetof(link_entry, first_word))
      .number("LINK_PART_BITS", 8 * sizeof(link_entry::first_word))
      .words("LINK_VIEW_VALUES", offsetof(link_view_record, values))
      .words("LINK_VIEW_ENTRY_COUNT", offsetof(link_view_record, entry_count))
      .number("LINK_VALUES", kLinkValues);
}

// Serves fragment_pass.comp and the two crc_pilot programs, which share the single binding of
// crc_pilot_binding. It also tells them where a framebuffer descriptor keeps the address of its
// signatures and the bit that makes it read them.
void define_tile_signatures(GlslDefinitions& out) {
  using gpu::FramebufferDescriptor;
  // In FRAME_SIGNATURES the descriptor's size is in bytes while kSignatures.first counts bits,
  // hence the division by 8 before they are added. The sum is a byte offset, as the other
  // arguments of words are.
  out.binding("FRAGMENT_PASS_BLOCK", fragment_pass_binding::block)
      .binding("FRAGMENT_PASS_PILOTS", fragment_pass_binding::pilots)
      .binding("FRAGMENT_PASS_WORKGROUP_SIZE", kFragmentPassWorkgroupSize)
      .binding("CRC_PILOT_ENTRY", crc_pilot_binding::entry)
      .words("FRAGMENT_PASS_COUNT", offsetof(fragment_pass_block, count))
      .words("FRAGMENT_PASS_ENTRIES", offsetof(fragment_pass_block, entries))
      .words("FRAGMENT_PASS_ENTRY_WORDS", sizeof(fragment_pass_entry))
      .words("ENTRY_RECORD", offsetof(fragment_pass_entry, record))
      .words("ENTRY_ADDRESS", offsetof(fragment_pass_entry, address))
      .words("PILOT_KEEPS_READS", offsetof(fragment_pass_pilots, keeps_reads))
      .words("PILOT_NO_READS", offsetof(fragment_pass_pilots, no_reads))
      .number("SIGNATURE_TAG_BITS", signature_tag::kBits)
      .number("SIGNATURE_TAG_REWRITES_ALL", signature_tag::kRewritesAll)
      .number("SIGNATURE_TAG_NO_READS", signature_tag::kNoReads)
      .number("SIGNATURES_OFFSET", kSignaturesOffset)
      .number("SIGNATURES_TRUE", kSignaturesTrue)
      // The extension follows the main section, and its first field is the signatures' address.
      .words("FRAME_SIGNATURES", sizeof(FramebufferDescriptor) + gpu::FramebufferExtension::kSignatures.first / 8)
      .field("FRAME_READ_SIGNATURES", FramebufferDescriptor::kReadSignatures);
}

// Collects the definitions of the driver's own programs in one object: the small fill, copy, query
// and dispatch programs directly, the larger groups through the functions above. A new group
// reaches the shaders only when it is called from here or from write_definitions.
void define_records(GlslDefinitions& out) {
  using enum fill_binding;
  // The plain names are those of fill_binding. Its row, {0, 1, 0}, has one entry for each of these
  // three bindings.
  out.binding("FILL_BLOCKS", blocks)
      .binding("FILL_TAIL", tail)
      .binding("FILL_ARGUMENTS", arguments)
      .words("FILL_DATA", offsetof(fill_arguments, data))
      .words("FILL_TAIL_WORDS", offsetof(fill_arguments, tail_words));
  // Source and destination are each bound twice, once as elements and once as bytes, so that a
  // shader can move whole elements and then a tail shorter than an element. With the arguments
  // that makes five bindings, matched by the five entries {0, 1, 2, 3, 0} of the row, where the
  // last 0 counts in another class. The names are qualified because arguments already means the
  // one of fill_binding here.
  out.binding("COPY_SOURCE_ELEMENTS", copy_binding::source_elements)
      .binding("COPY_DESTINATION_ELEMENTS", copy_binding::destination_elements)
      .binding("COPY_SOURCE_BYTES", copy_binding::source_bytes)
      .binding("COPY_DESTINATION_BYTES", copy_binding::destination_bytes)
      .binding("COPY_ARGUMENTS", copy_binding::arguments)
      .words("COPY_ELEMENT_SIZE", offsetof(copy_arguments, element_size))
      .words("COPY_ELEMENTS", offsetof(copy_arguments, elements))
      .words("COPY_TAIL_BYTES", offsetof(copy_arguments, tail_bytes))
      .binding("COPY_WORKGROUP_SIZE", kCopyWorkgroupSize);
  // The row count is a plain division and not div_round_up, which is exact only while
  // image_copy_arguments fills whole rows of 16 bytes: 64 bytes give 4 rows, and so would 72. A
  // field added to the struct has to keep its size a multiple of 16. IMAGE_COPY_SIZE is the offset
  // of width, where the extent starts.
  out.binding("IMAGE_COPY_SOURCE", image_copy_binding::source)
      .binding("IMAGE_COPY_DESTINATION", image_copy_binding::destination)
      .binding("IMAGE_COPY_ARGUMENTS", image_copy_binding::arguments)
      .binding("IMAGE_COPY_ARGUMENT_ROWS", sizeof(image_copy_arguments) / kUniformRowBytes)
      .words("IMAGE_COPY_SIZE", offsetof(image_copy_arguments, width))
      .words("IMAGE_COPY_SOURCE_ROW_ELEMENTS", offsetof(image_copy_arguments, source_row_elements))
      .words("IMAGE_COPY_DESTINATION_ROW_ELEMENTS", offsetof(image_copy_arguments, destination_row_elements))
      .words("IMAGE_COPY_SOURCE_ORIGIN", offsetof(image_copy_arguments, source_origin))
      .words("IMAGE_COPY_DESTINATION_ORIGIN", offsetof(image_copy_arguments, destination_origin))
      .words("IMAGE_COPY_SOURCE_INTERLEAVE", offsetof(image_copy_arguments, source_interleave))
      .words("IMAGE_COPY_DESTINATION_INTERLEAVE", offsetof(image_copy_arguments, destination_interleave))
      .binding("IMAGE_COPY_WORKGROUP_EDGE", kImageCopyWorkgroupEdge);
  // Output values and availability are bound separately as 32-bit and as 64-bit elements, four
  // bindings in all, and the control word says by its flags which of them a copy uses. The queries
  // themselves are not bound: the parameters hold their address, and the offsets at the end locate
  // counters and availability in that memory.
  out.binding("QUERY_VALUES_32", query_copy_binding::values_32)
      .binding("QUERY_AVAILABILITY_32", query_copy_binding::availability_32)
      .binding("QUERY_VALUES_64", query_copy_binding::values_64)
      .binding("QUERY_AVAILABILITY_64", query_copy_binding::availability_64)
      .binding("QUERY_PARAMETERS", query_copy_binding::parameters)
      .binding("QUERY_PARAMETER_ROWS", div_round_up(sizeof(query_copy_parameters), kUniformRowBytes))
      .words("QUERY_ADDRESS", offsetof(query_copy_parameters, queries))
      .words("QUERY_CONTROL", offsetof(query_copy_parameters, control))
      .words("QUERY_BYTES", offsetof(query_copy_parameters, query_bytes))
      .words("QUERY_CORES", offsetof(query_copy_parameters, cores))
      .number("QUERY_RESULTS_32", query_copy_control::results_32)
      .number("QUERY_AVAILABILITY", query_copy_control::availability)
      .number("QUERY_PARTIAL", query_copy_control::partial)
      .number("QUERY_OCCLUSION", query_copy_control::occlusion)
      .number("QUERY_OCCLUSION_AVAILABILITY", kOcclusionAvailabilityOffset)
      .number("QUERY_OCCLUSION_COUNTERS", kOcclusionCountersOffset)
      .number("QUERY_STREAM_AVAILABILITY", kTransformFeedbackAvailabilityOffset);
  // The dispatch program reads the indirect command and changes a job and the dispatch parameters.
  // Its row lists four flat indices, of which three are named here.
  out.binding("DISPATCH_COMMAND", dispatch_indirect_binding::command)
      .binding("DISPATCH_JOB", dispatch_indirect_binding::job)
      .binding("DISPATCH_PARAMETERS", dispatch_indirect_binding::parameters)
      .words("DISPATCH_PARAMETERS_GROUPS", offsetof(dispatch_parameters_record, groups));
  // From here on, functions append to the same object. Their names share one space with those
  // above, and GLSL rejects a macro that is redefined with a different value.
  define_frame_start(out);
  define_draw_groups(out);
  define_amplified_draws(out);
  define_adjacency_removal(out);
  define_geometry_reorder(out);
  define_secondary_links(out);
  define_tile_signatures(out);
  define_capture(out);
  define_tessellation(out);
}

// Gathers the whole text in memory before the file is opened. The returned value becomes the
// tool's exit status, so 0 has to mean a complete file. This mode comes first in a build, since
// the SPIR-V that the table mode takes is compiled from sources that include these lines.
int write_definitions(const char* path) {
  GlslDefinitions definitions;
  // The position of Y in a packed texel coordinate equals the number of bits below it, which X
  // occupies. With Y starting at bit 16, COORDINATE_BITS would be 16.
  definitions.number("COORDINATE_BITS", gpu::TexelCoordinate::kY.first);
  gpu::define_job_words(definitions);
  gpu::define_attribute_buffers(definitions);
  define_records(definitions);
  std::ofstream output(path);
  output << "// Made by internal_programs.\n" << definitions.text();
  // Closing flushes the buffer, and a failure to do so sets the stream's fail state. A file that
  // could not be opened has set it already, so the one test after this covers opening, writing and
  // closing; testing before the close could miss a full disk.
  output.close();
  if (output) return 0;
  std::fprintf(stderr, "internal_programs: %s: cannot be written\n", path);
  return 1;
}

// The program's QBS2 container, or nothing after saying why.
std::optional<std::vector<uint8_t>> compiled_binary(const program_row& row, cmpbe_result compiled,
                                                    cmpbe_compile_result* raw) {
  // Takes ownership of the result, so that it is freed on success and on failure alike and the
  // callers must not use raw afterwards. A null pointer is allowed: unique_ptr does not call its
  // deleter for it.
  std::unique_ptr<cmpbe_compile_result, void (*)(cmpbe_compile_result*)> results(raw, cmpbe_v2_free_compilation_result);
  // A status of CMPBE_OK is not enough by itself; a missing result or a result with no binary is
  // reported as a failure too.
  if (compiled == CMPBE_OK && results && results->binary) {
    const auto* bytes = static_cast<const uint8_t*>(results->binary);
    // Copies the bytes, because the compiler's buffer goes away with results when the function
    // returns.
    return std::vector<uint8_t>(bytes, bytes + results->binary_size);
  }
  // The source is printed with an explicit length, and the log may be absent, in which case the
  // message ends after the colon. The log belongs to results, which is still alive here.
  std::fprintf(stderr, "internal_programs: %s (%.*s) does not compile: %s\n", row.name.data(),
               static_cast<int>(row.source.size()), row.source.data(), results && results->log ? results->log : "");
  return std::nullopt;
}

// The rows of the row's YCbCr matrix, as the driver's YCbCr conversions have it, as GLSL vectors.
std::string ycbcr_defines(const program_row& row) {
  // Tests the model alone, because a range of 0 is a real value: VK_SAMPLER_YCBCR_RANGE_ITU_FULL
  // is 0, as in the BT601FULL row. The model 0 is the RGB identity, which has no YCbCr matrix to
  // give.
  if (row.ycbcr_model == 0) return "";
  // Uses the same lookup as the driver's conversions, so that a blit and a sampled conversion have
  // the same coefficients.
  const ycbcr_matrix& matrix = ycbcr_matrix_of(ycbcr_matrix_entry(row.ycbcr_model, row.ycbcr_range));
  // Indexed by the matrix row, so the matrix may have no more than these three rows, in the order
  // red, green, blue.
  const char* const kNames[] = {"YCBCR_TO_RED", "YCBCR_TO_GREEN", "YCBCR_TO_BLUE"};
  std::string text;
  for (size_t channel = 0; channel < matrix.size(); ++channel) {
    text += std::string("#define ") + kNames[channel] + " vec4(";
    // The elements of a row become the arguments of one vec4, so the row has to supply the four
    // components, the constant term included.
    for (size_t column = 0; column < matrix[channel].size(); ++column) {
      char number[32];
      // Nine significant digits are enough to give back any 32-bit float exactly, so nothing of
      // the half-float coefficient is lost on its way through text.
      std::snprintf(number, sizeof number, "%.9g", double(cutils_f16_to_f32(matrix[channel][column])));
      // %g drops the point of a whole number, so 1 comes out as "1" and is made "1.0", while 0.5
      // and a number with an exponent are already floating-point literals and stay as they are.
      // The comma goes in front of each element but the first.
      text += (column ? ", " : "") +
              std::string(std::strchr(number, '.') || std::strchr(number, 'e') ? number : std::string(number) + ".0");
    }
    text += ")\n";
  }
  return text;
}

// GLSL ES text, compiled as the back-end compiles its generated fragment shaders: its resources in set 0 by the
// conventions of SPIR-V.
std::optional<std::vector<uint8_t>> compile_essl(const program_row& row, const std::string& text) {
  // The offset just past the first line. For a text that starts with "#version 320 es" the newline
  // is at 15, so version_end is 16 and the first 16 characters are the version line with its
  // newline.
  const size_t version_end = text.find('\n') + 1;
  // The version directive has to come before anything else in GLSL ES, so the added lines go
  // between it and the rest, where they precede every use of the macros. At most one of the two
  // additions is not empty: the YCbCr rows have no defines, and the other rows have no model.
  const std::string source =
      text.substr(0, version_end) + std::string(row.defines) + ycbcr_defines(row) + text.substr(version_end);
  // Starts as null, so that a compilation which sets no result is seen as a failure by
  // compiled_binary and not as a stray pointer.
  cmpbe_compile_result* raw = nullptr;
  const cmpbe_result compiled = internal_glsl_compile(source, row.stage, raw);
  return compiled_binary(row, compiled, raw);
}

// Compiles one SPIR-V module, whose bytes are held in a string as read from the file. The row
// supplies the stage and the layout of set 0; the other sets stay empty, so a program can use
// resources of set 0 alone.
std::optional<std::vector<uint8_t>> compile(const program_row& row, const std::string& spirv) {
  // One entry for each binding, to match the count given with the set. All are -1, as a row has a
  // single flat index for a binding and none for a sampler.
  std::vector<int32_t> samplers(row.flat_indices.size(), -1);
  std::array<cmpbep_descriptor_set, cmpbep_descriptor_layout::kSets> sets{};
  // The set holds pointers into row.flat_indices and samplers and copies neither, so both have to
  // outlive the compile call below, which they do as a parameter and a local.
  sets[0] = {static_cast<uint32_t>(row.flat_indices.size()), row.flat_indices.data(), samplers.data()};
  cmpbe_options options;
  // The defaults are filled in before the two options are set, as initialising afterwards could
  // replace them.
  cmpbe_v2_init_options(&options, 0, nullptr);
  cmpbe_v2_set_option_value(&options, CompilerOption::GfxHal, 1);
  cmpbe_v2_set_option_value(&options, CompilerOption::ForceOneView, 1);
  cmpbe_compiler_desc compiler{.alloc = compiler_alloc, .free = std::free};
  compiler.descriptor_layout.sets = sets.data();
  // Tells the compiler that the input is a SPIR-V module; GLSL ES text takes the other way,
  // through compile_essl.
  compiler.spirv_input = true;
  const cmpbe_shader_desc shader{.options = &options};
  const cmpbe_variant_request plain{};
  cmpbe_compile_result* raw = nullptr;
  // Asks for one variant, the value-initialised plain one, with all stages of the compiler. The
  // stage indexes kCompilerKinds, so a stage used in a row needs an entry there.
  const cmpbe_result compiled = cmpbe_v2_compile_single_shader(&compiler, spirv.data(), spirv.size(), &shader,
                                                               kCompilerKinds[static_cast<unsigned>(row.stage)],
                                                               CMPBE_STAGES_ALL, 1, &plain, &raw);
  return compiled_binary(row, compiled, raw);
}

// Writes the binaries as arrays while it goes through the sources, and the table after them,
// because kTable refers to the arrays by name and C++ needs them declared first. The output is
// opened before anything is compiled, so an error leaves a partial file, and the status of 1 is
// what tells the build that it is not complete. Each source is to be given once, as every mention
// adds its rows to entries.
int write_table(const char* path, std::span<char*> source_paths) {
  std::ofstream output(path);
  output << "// Made by internal_programs.\n#include \"vulkan/src/resources/internal_programs.h\"\n\n"
            "namespace quor::vulkan {\nnamespace {\n\n";
  // A SPIR-V source is compiled once, with the bindings of its first row, and the rows that share it share its
  // binary; a GLSL ES source once for each row, with the row's lines.
  std::vector<std::pair<const program_row*, size_t>> entries;  // With the number of the binary.
  // Numbers the arrays across all sources, kBinary0, kBinary1 and so on, which keeps their names
  // unique in the generated source.
  size_t binaries = 0;
  for (const char* path_text : source_paths) {
    const std::filesystem::path file(path_text);
    const bool essl = file.extension() == ".essl";
    // A GLSL ES source keeps the .essl extension in its rows, whereas the .spv of a SPIR-V file is
    // dropped: link_view.comp.spv gives "link_view.comp". The directory is ignored, so the sources
    // may come from anywhere in the build tree.
    const std::string source = (essl ? file.filename() : file.stem()).string();
    std::vector<const program_row*> rows;
    for (const program_row& row : kPrograms) {
      if (row.source == source) rows.push_back(&row);
    }
    // Binary mode keeps the bytes as they are; a translation of line ends would corrupt a SPIR-V
    // module.
    std::ifstream input(file, std::ios::binary);
    // A source that no row names is an error and not skipped, so that a renamed shader or a
    // mistyped row is noticed at build time.
    if (rows.empty() || !input) {
      std::fprintf(stderr, "internal_programs: %s: %s\n", path_text,
                   rows.empty() ? "names no program" : "cannot be read");
      return 1;
    }
    const std::string text(std::istreambuf_iterator<char>(input), {});
    // For GLSL ES the loop visits one row after another, and for SPIR-V it jumps to the end after
    // the first pass. The 18 rows of blit_image_color.frag.essl thus give 18 binaries, and the 2
    // rows of draw_group.comp give one.
    for (size_t first = 0; first < rows.size(); first = essl ? first + 1 : rows.size()) {
      const std::optional<std::vector<uint8_t>> binary =
          essl ? compile_essl(*rows[first], text) : compile(*rows[first], text);
      if (!binary) return 1;
      tools::write_byte_array(output, "kBinary" + std::to_string(binaries), *binary);
      // Records which array each row uses. A GLSL ES pass adds its own row alone; the single
      // SPIR-V pass adds all rows of the source, with the same number.
      for (size_t row = first; row < (essl ? first + 1 : rows.size()); ++row) entries.emplace_back(rows[row], binaries);
      ++binaries;
    }
  }
  // Each source has added all its rows, so a smaller count means that whole sources are missing
  // from the command line. Without this check the table would lack programs, and the driver would
  // find that out only when it looked for them.
  if (entries.size() != std::size(kPrograms)) {
    std::fprintf(stderr, "internal_programs: the sources of %zu programs were not given\n",
                 std::size(kPrograms) - entries.size());
    return 1;
  }
  // Orders the table by the value of the enum, whatever the order of the sources and rows. The
  // numbers in entries keep their meaning, since they name arrays and not places in the table.
  std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first->id; });
  output << "\nconstexpr internal_program_entry kTable[] = {\n";
  for (const auto& [row, number] : entries) {
    // Writes fragment for that stage and compute for whatever else, which fits as kPrograms uses
    // just these two; a row of a third stage would need its name added here. A line comes out as
    // {internal_program::FILL_BUFFER_DEFAULT, shader_stage::compute, "FILL_BUFFER_DEFAULT",
    // kBinary7}, with the number of its array.
    output << "    {internal_program::" << row->name
           << ", shader_stage::" << (row->stage == shader_stage::fragment ? "fragment" : "compute") << ", \""
           << row->name << "\", kBinary" << number << "},\n";
  }
  // The arrays and the table stay in the unnamed namespace, and the accessor is defined after it
  // closes, because the driver has to link to it from other sources.
  output << "};\n\n}  // namespace\n\n"
            "std::span<const internal_program_entry> internal_program_table() { return kTable; }\n\n"
            "}  // namespace quor::vulkan\n";
  // As in write_definitions, the close comes before the test so that a failed flush counts as a
  // failure.
  output.close();
  if (output) return 0;
  std::fprintf(stderr, "internal_programs: %s: cannot be written\n", path);
  return 1;
}

}  // namespace
}  // namespace quor::vulkan

int main(int argc, char** argv) {
  // With fewer than two arguments the mode is empty, matches neither test and leads to the usage
  // message, so argv[2] is not read unless it exists.
  const std::string_view mode = argc > 2 ? argv[1] : "";
  if (mode == "definitions" && argc == 3) return quor::vulkan::write_definitions(argv[2]);
  // The sources are what follows the file name: an argc of 5 gives 2 of them. With none the span
  // is empty, and write_table ends with the message that the programs' sources were not given.
  if (mode == "table") return quor::vulkan::write_table(argv[2], {argv + 3, static_cast<size_t>(argc - 3)});
  std::fprintf(stderr, "usage: internal_programs definitions FILE | internal_programs table FILE SOURCE...\n");
  // Distinguishes a wrong command line from the 1 that a failed compilation or write returns.
  return 2;
}
