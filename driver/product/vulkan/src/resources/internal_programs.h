// The driver's own GPU programs, by number: what copies, fills, indirect dispatches, draw groups, geometry and
// tessellation, capture and the frame's own passes run. Their sources lie in programs/, each with its contract at its
// top; the build compiles them into the device's table of prebuilt programs, so that a device compiles none of them
// when it starts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "cutils/result.h"
#include "vulkan/src/resources/pipeline_layout.h"

namespace quor::vulkan {

struct program_record;

// The numbers that the commands ask for. Numbers without a name here have no program.
enum class internal_program : uint8_t {
  BEGIN_SUBPASS_DEFAULT = 0,
  // Colour blits from a 1D or 2D source: 1 + 3 x the source's component class + the destination's.
  BLIT_IMAGE_COLOR_T2D_INONE_ONONE = 1,
  BLIT_IMAGE_COLOR_T2D_INONE_OSINT = 2,
  BLIT_IMAGE_COLOR_T2D_INONE_OUINT = 3,
  BLIT_IMAGE_COLOR_T2D_ISINT_ONONE = 4,
  BLIT_IMAGE_COLOR_T2D_ISINT_OSINT = 5,
  BLIT_IMAGE_COLOR_T2D_ISINT_OUINT = 6,
  BLIT_IMAGE_COLOR_T2D_IUINT_ONONE = 7,
  BLIT_IMAGE_COLOR_T2D_IUINT_OSINT = 8,
  BLIT_IMAGE_COLOR_T2D_IUINT_OUINT = 9,
  // From a 3D source, the same way from 10.
  BLIT_IMAGE_COLOR_T3D_INONE_ONONE = 10,
  BLIT_IMAGE_COLOR_T3D_INONE_OSINT = 11,
  BLIT_IMAGE_COLOR_T3D_INONE_OUINT = 12,
  BLIT_IMAGE_COLOR_T3D_ISINT_ONONE = 13,
  BLIT_IMAGE_COLOR_T3D_ISINT_OSINT = 14,
  BLIT_IMAGE_COLOR_T3D_ISINT_OUINT = 15,
  BLIT_IMAGE_COLOR_T3D_IUINT_ONONE = 16,
  BLIT_IMAGE_COLOR_T3D_IUINT_OSINT = 17,
  BLIT_IMAGE_COLOR_T3D_IUINT_OUINT = 18,
  BLIT_IMAGE_COLOR_YUV_BT601FULL = 19,
  BLIT_IMAGE_COLOR_YUV_BT601NARROW = 20,
  BLIT_IMAGE_COLOR_YUV_BT709 = 21,
  BLIT_IMAGE_D24S8 = 22,
  BLIT_IMAGE_DEPTH = 23,
  BLIT_IMAGE_DEPTH_STENCIL = 24,
  BLIT_IMAGE_STENCIL = 25,
  COMPUTE_PILOTS_DEFAULT = 26,
  COPY_BUFFER_DEFAULT = 27,
  // Image copies through attribute buffers on both sides, by the interleave of the source and then the
  // destination: 4 x 4 tiles, linear rows, 2 x 2 tiles.
  COPY_IMAGE_RAW_TILED4_TILED4 = 28,
  COPY_IMAGE_RAW_TILED4_LINEAR = 29,
  COPY_IMAGE_RAW_TILED4_TILED2 = 30,
  COPY_IMAGE_RAW_LINEAR_TILED4 = 31,
  COPY_IMAGE_RAW_LINEAR_LINEAR = 32,
  COPY_IMAGE_RAW_LINEAR_TILED2 = 33,
  COPY_IMAGE_RAW_TILED2_TILED4 = 34,
  COPY_IMAGE_RAW_TILED2_LINEAR = 35,
  COPY_IMAGE_RAW_TILED2_TILED2 = 36,
  COPY_IMAGE_TEXELS_DEFAULT = 37,  // Through image descriptors on both sides.
  COPY_QUERY_RESULTS_DEFAULT = 38,
  COPY_QUERY_RESULTS_FEEDBACK_STREAM = 39,  // Two values a query.
  CRC_FLAGS_PILOT_DEFAULT = 40,
  CRC_FLAGS_PILOT_DISABLECRCREAD = 41,
  DISPATCH_INDIRECT_DEFAULT = 42,
  // The programs that close a group of up to 64 draws.
  DRAWCALLS_JOB_DEFAULT = 43,
  DRAWCALLS_JOB_INDIRECT = 44,
  DRAWCALLS_JOB_TESSGEOM = 45,
  DWB_SHADER_DEFAULT = 48,
  LINK_VIEW_DEFAULT = 49,  // Joins a secondary command buffer's view record to the primary's.
  FILL_BUFFER_DEFAULT = 50,
  FRAGMENT_PASS_DEFAULT = 51,
  GEOM_ALLOCATOR_DEFAULT = 68,
  GEOM_BLOCK_DEFAULT = 69,
  GEOM_LAYER_DEFAULT = 70,
  GEOM_REORDER_DEFAULT = 73,
  GEOM_SUM_DEFAULT = 74,
  INDEX_SCAN_DEFAULT = 78,  // The optional second pass over a draw group.
  READBACK_1X_UNRESOLVED_COLOR_MRT1_ONONE = 86,
  READBACK_1X_UNRESOLVED_COLOR_MRT1_OSINT = 87,
  READBACK_1X_UNRESOLVED_COLOR_MRT1_OUINT = 88,
  READBACK_1X_UNRESOLVED_DEPTH = 89,
  READBACK_1X_UNRESOLVED_DEPTH_STENCIL = 91,
  READBACK_1X_UNRESOLVED_DEPTH_STENCIL_D24 = 92,
  READBACK_1X_UNRESOLVED_STENCIL = 93,
  REMOVE_ADJACENCY_DEFAULT = 94,
  TESS_PASS1_GEOMETRY_QUAD = 95,
  TESS_PASS1_GEOMETRY_TRIANGLE = 96,
  TESS_PASS1_ISOLINE = 97,
  TESS_PASS1_QUAD = 98,
  TESS_PASS1_TRIANGLE = 99,
  TESS_PASS2_ALLOCATOR_JOB_DEFAULT = 100,
  TESS_PASS2_ALLOCATOR_JOB_GEOMETRY = 101,
  TESS_PASS2_ALLOCATOR_JOB_IDVS = 102,
  TESS_PASS2_BLOCK_DEFAULT = 105,
  TESS_PASS2_PATCH_DEFAULT = 106,
  TESS_PASS2_SUM_DEFAULT = 107,
  TESS_PASS3_INDEX_GEOMETRY_QUAD_TRIANGLEOUT = 108,
  TESS_PASS3_INDEX_GEOMETRY_TRIANGLE_TRIANGLEOUT = 109,
  TESS_PASS3_INDEX_ISOLINE = 110,
  TESS_PASS3_INDEX_QUAD = 111,
  TESS_PASS3_INDEX_QUAD_TRIANGLEOUT = 112,
  TESS_PASS3_INDEX_TRIANGLE = 113,
  TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT = 114,
  TESS_PASS3_POINT_ISOLINE = 115,
  TESS_PASS3_POINT_QUAD = 116,
  TESS_PASS3_POINT_TRIANGLE = 117,
  TESS_PASS4_INDEX_DEFAULT = 118,
  TESS_PASS4_INDEX_GEOMETRY = 119,
  TESS_PASS4_POINT_DEFAULT = 120,
  XFB_CAPTURE_FAST_DEFAULT = 122,
  XFB_CAPTURE_SLOW_DEFAULT = 123,
  XFB_PREPARE_DEFAULT = 124,
};

inline constexpr unsigned kInternalProgramIds = 125;

// One prebuilt program: its QBS2 container, compiled for the one GPU, and the stage that runs it (fragment or
// compute).
struct internal_program_entry {
  internal_program id;
  shader_stage stage;
  std::string_view name;
  std::span<const uint8_t> binary;
};

// The device's table of prebuilt programs, made by the build, in increasing order of number, each number once.
std::span<const internal_program_entry> internal_program_table();

using internal_program_array = std::array<const program_record*, kInternalProgramIds>;

// Adds every program of `table` to the device's program cache in increasing order of number, through
// `add_binary(key, container bytes, stage, program out) -> Result` with the program's number as its key, and keeps
// what it gives at that number of `programs`. The first failure is returned; the programs added before it stay.
// A table with a number out of range, out of order or twice is refused whole with BadInput.
template <typename AddBinary>
Result internal_programs_create(std::span<const internal_program_entry> table, AddBinary&& add_binary,
                                internal_program_array& programs);

// Whether the table can be registered as it stands: each number below kInternalProgramIds, increasing.
bool internal_program_table_is_sound(std::span<const internal_program_entry> table);

template <typename AddBinary>
Result internal_programs_create(std::span<const internal_program_entry> table, AddBinary&& add_binary,
                                internal_program_array& programs) {
  if (!internal_program_table_is_sound(table)) return Result::BadInput;
  for (const internal_program_entry& entry : table) {
    const auto number = static_cast<unsigned>(entry.id);
    const program_record* program = nullptr;
    TRY(add_binary(uint64_t{number}, entry.binary, entry.stage, program));
    programs[number] = program;
  }
  return Result::Ok;
}

}  // namespace quor::vulkan
