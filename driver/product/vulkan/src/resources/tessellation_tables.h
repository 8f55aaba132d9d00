// The tessellation buffer of a device: the triangles between two adjacent rows of tessellated vertices, for every
// pair of rows that the supported levels produce, precomputed as strips, so that tessellation jobs only copy them.
//
//   entry (256 bytes)   4 bytes compressed length - 1, then index bytes: 0-127 the inner row's vertices, 128 and up
//                       the outer row's (128 its first); 255 ends a strip
//   count table         byte e: entry e's compressed length - 1; byte 9480 + e: its triangles
//
// Entries 4740 to 9479 repeat 0 to 4739 with the other winding. In each half:
//
//   64 m + c (+ 192 with the outer corner)   rows of mode m (0 to 2) and c segments (1 to 63)
//   385 + 64 m + k                           rows of mode m and k + 1 segments, the inner row numbered backwards
//   444 + 128 m + 4 n + 2 v + s              stitches of an inner row of n and an outer row of m segments (1 to 32),
//                                            v: the outer row one shorter, s: centred rather than symmetric
//   4672 + j                                 the indices 0 to j - 1, not compressed (j from 0 to 65)
//   4738, 4739                               one quad, one triangle
//
// Built once, on the first pipeline that tessellates, and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "cmem/gpu_heap.h"
#include "cutils/result.h"

namespace quor::vulkan {

struct device_backend;

inline constexpr unsigned kTessellationEntries = 9480;
inline constexpr unsigned kTessellationHalfEntries = kTessellationEntries / 2;
inline constexpr unsigned kTessellationEntryBytes = 256;
inline constexpr uint8_t kStripEnd = 255;
inline constexpr uint8_t kOuterRow = 128;

inline constexpr unsigned row_entry(unsigned mode, unsigned segments, bool corner) {
  constexpr unsigned kModeEntries = 64, kCornerEntries = 192;
  return kModeEntries * mode + segments + (corner ? kCornerEntries : 0);
}
inline constexpr unsigned mode_entry(unsigned mode, unsigned k) { return 385 + 64 * mode + k; }
inline constexpr unsigned stitch_entry(unsigned inner, unsigned outer, bool shorter, bool centred) {
  return 444 + 128 * outer + 4 * inner + 2 * shorter + centred;
}
inline constexpr unsigned sequence_entry(unsigned length) { return 4672 + length; }
inline constexpr unsigned kQuadEntry = 4738;
inline constexpr unsigned kTriangleEntry = 4739;

using triangle = std::array<uint8_t, 3>;

// Joins runs of triangles that share an edge into strips, each ended by kStripEnd: every three vertices in a row of a
// strip are a triangle, whose winding the half of the table gives. A strip starts on the order of its first triangle
// that the following two continue. The bytes written.
size_t strip_compress(uint8_t* out, const uint8_t* triangles, size_t index_count);

// Quads of a row (form A splits from the inner vertex to the next outer one, form B the other way): mode 0 all A,
// mode 1 one B in the middle, mode 2 B for the first half and split from the inner side after. With `corner` the outer
// row starts one later, behind a corner triangle, and a closing triangle ends the row.
std::vector<triangle> tess_row_pattern(unsigned segments, bool corner, unsigned mode);
// The row of mode m and k + 1 segments with the inner row numbered backwards from 127.
std::vector<triangle> tess_mode_pattern(unsigned mode, unsigned k);
// The stitch of an inner row of n segments and an outer row of m - v, walking the insertion order up and back down.
std::vector<triangle> tess_stitch_symmetric(unsigned n, unsigned m, unsigned v);
// The same with the inner row one shorter and a middle triangle between the two walks.
std::vector<triangle> tess_stitch_centred(unsigned n, unsigned m, unsigned v);

struct tessellation_tables {
  bool mutex_ready = false;
  bool built = false;
  std::mutex mutex;
  cmem_gpu_handle patterns;     // kTessellationEntries entries.
  cmem_gpu_handle counts;       // Two arrays of kTessellationEntries bytes.
  cmem_gpu_handle descriptors;  // Used from its first 32-byte boundary.
  uint64_t descriptor_address = 0;
};

// Returns true: the record is ready for tessellation_tables_get.
bool tessellation_tables_init(tessellation_tables& tables);
// Frees what was built.
void tessellation_tables_term(tessellation_tables& tables);
// Builds the tables and their descriptors in `heap` on the first call. OutOfMemory when the record was never set up;
// else the first failure.
Result tessellation_tables_get(tessellation_tables& tables, cmem_gpu_heap& heap);

// The device service.
Result tessellation_tables_start(device_backend& device);
void tessellation_tables_stop(device_backend& device);

}  // namespace quor::vulkan
