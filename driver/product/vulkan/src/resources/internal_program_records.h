// What the commands hand the driver's own programs, and where each program finds it. The programs take every number
// below from these types through generated definitions (internal_program_definitions), so that the commands that fill
// a record and the program that reads it cannot disagree.
//
// Every program binds its resources in set 0. A storage image is read or written through the attribute of its flat
// index in the storage-image class, an argument through the address in its slot of the storage-buffer class, as the
// argument block of an internal program lays them out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cutils/bit_field.h"

namespace quor::vulkan {

// The slot of the uniform-buffer table that holds an internal program's inline record: a uniform block at that flat
// index.
inline constexpr uint32_t kInlineRecordSlot = 12;

// ---- Buffer fills and copies

// What the fill program reads: the word to store, and how many single words follow the 16-byte elements.
struct fill_arguments {
  uint32_t data = 0;
  uint32_t tail_words = 0;  // 0 to 3.
};
static_assert(sizeof(fill_arguments) == 8 && offsetof(fill_arguments, tail_words) == 4);

enum class fill_binding : uint8_t {
  blocks = 0,     // 16-byte elements, 4 x 32 bits: the destination's 16-byte part.
  tail = 1,       // 4-byte elements, 1 x 32 bits: the words after it.
  arguments = 2,  // fill_arguments.
};

// What the copy program reads: the size of the elements, how many there are, and how many single bytes follow them.
struct copy_arguments {
  uint32_t element_size = 0;  // 1, 2, 4, 8 or 16 bytes.
  uint32_t elements = 0;
  uint32_t tail_bytes = 0;  // Fewer than element_size.
};
static_assert(sizeof(copy_arguments) == 12 && offsetof(copy_arguments, tail_bytes) == 8);

enum class copy_binding : uint8_t {
  source_elements = 0,
  destination_elements = 1,
  source_bytes = 2,  // The same memory as single bytes, for the tail.
  destination_bytes = 3,
  arguments = 4,  // copy_arguments.
};

// Threads of a copy's workgroup: one element each.
inline constexpr uint32_t kCopyWorkgroupSize = 64;

// ---- Image copies on the compute path

// The uniform block of an image copy, in texel blocks: what the copy covers, where it starts on either side, and for
// the copies through attribute buffers the rows and interleave of either side. One invocation copies one block.
struct image_copy_arguments {
  uint32_t width = 0, height = 0;
  // Of the copies through attribute buffers: elements from one row (of blocks, or of tiles when interleaved) to the
  // next.
  uint32_t source_row_elements = 0, destination_row_elements = 0;
  std::array<uint32_t, 2> source_origin{};
  uint32_t unused_after_source[2] = {};
  std::array<uint32_t, 2> destination_origin{};
  uint32_t unused_after_destination[2] = {};
  // Of the copies through attribute buffers: log2 of the width and height of the square tiles in which the side's
  // elements are interleaved, 0 for rows of elements.
  std::array<uint32_t, 2> source_interleave{}, destination_interleave{};
};
static_assert(sizeof(image_copy_arguments) == 64 && offsetof(image_copy_arguments, destination_origin) == 32 &&
              offsetof(image_copy_arguments, source_interleave) == 48);
// The copies through image descriptors read the first 48 bytes.
inline constexpr size_t kTexelCopyArgumentBytes = offsetof(image_copy_arguments, source_interleave);

enum class image_copy_binding : uint8_t {
  source = 0,
  destination = 1,
  arguments = 2,  // image_copy_arguments, in the internal uniform slot of an internal program's inline record.
};

// The workgroups of an image copy: 8 x 8 blocks each.
inline constexpr uint32_t kImageCopyWorkgroupEdge = 8;

// ---- Query result copies

// What the query copy programs read of the pool, as vkCmdCopyQueryPoolResults gives it.
enum class query_copy_control : uint32_t {
  results_32 = 1 << 0,    // Else 64-bit results.
  availability = 1 << 1,  // An availability element follows the values.
  partial = 1 << 2,       // The values are written whether the query is available or not.
  // An occlusion pool: its queries keep one 64-bit sample counter per core, and their availability apart.
  occlusion = 3 << 3,
};

struct query_copy_parameters {
  uint64_t queries = 0;  // The memory of the first query to copy.
  uint32_t control = 0;  // query_copy_control bits.
  uint32_t query_bytes = 0;
  uint32_t alignment = 0;  // Of the pool's memory.
  uint32_t cores = 0;      // Whose counters an occlusion query sums.
};
static_assert(sizeof(query_copy_parameters) == 24 && offsetof(query_copy_parameters, cores) == 20);

// The storage images of the elements that the output table describes, each over the table's one buffer, whose
// element n is the output of query n; and the parameters.
enum class query_copy_binding : uint8_t {
  values_32 = 0,
  availability_32 = 1,
  values_64 = 2,
  availability_64 = 3,
  parameters = 4,  // query_copy_parameters, in the internal uniform slot of an internal program's inline record.
};

// ---- Indirect dispatches

// The patch program's arguments, in their slots.
enum class dispatch_indirect_binding : uint8_t {
  command = 0,     // The VkDispatchIndirectCommand: three 32-bit counts.
  job = 1,         // The dispatch's compute job, to complete.
  parameters = 2,  // Its dispatch-parameters record, whose counts the shader reads.
  scratch = 3,     // The batch's scratch word, which the program leaves as it is.
};

// ---- The start of a view's frame

// The first bytes of a view's local frame block: the memory of the view's tiler heap, whose address the kernel writes
// before the chain runs (a just-in-time allocation with its result here), and its size, which the commands write.
struct tiler_heap_request {
  uint64_t memory = 0;
  uint32_t bytes = 0;
  uint32_t unused = 0;
};
static_assert(sizeof(tiler_heap_request) == 16 && offsetof(tiler_heap_request, bytes) == 8);

// The three words of the view's frame record that the start program takes, in its slots.
enum class begin_subpass_binding : uint8_t {
  local_block = 0,  // Starts with tiler_heap_request.
  tiler_context = 1,
  tiler_heap = 2,
};

// ---- Draw groups

// The first bytes of a subpass's synchronisation record: the memory that the draws of the subpass take their varyings
// from. The kernel writes its address before the chain runs; the commands write its size, and clear `used` before the
// first group of the subpass runs, with a job ahead of the groups.
struct varying_memory_record {
  uint64_t memory = 0;
  uint32_t bytes = 0;
  uint32_t used = 0;  // Bytes handed out, by the programs that close groups.
};
static_assert(sizeof(varying_memory_record) == 16 && offsetof(varying_memory_record, used) == 12);

// An entry of the offset table that follows a draw's attribute table, one for each location: the attribute's offset
// before the draw's first vertex and first instance are applied to it, and its binding's stride.
struct vertex_offset_entry {
  int32_t base = 0;
  uint32_t stride = 0;
};
static_assert(sizeof(vertex_offset_entry) == 8);

// What the programs that close a draw group and its index-scan pass take, in their slots; one workgroup for each
// draw and view, or for each draw and slice of its indices.
enum class draw_group_binding : uint8_t {
  subpass = 0,  // Starts with varying_memory_record.
  draws = 1,    // The group's draw records.
  slots = 2,    // The group's GPU slots.
  scans = 3,    // The group's index_scan_record.
};

inline constexpr uint32_t kGroupDraws = 64;

// The index ranges that the index-scan pass finds, by draw of the group, for the closing program: the lowest index
// and the complement of the highest, so that all ones is "none found" in both words and each only falls. The closing
// program takes a draw's range and leaves all ones for the next run.
struct index_scan_range {
  uint32_t lowest = 0xffffffff;
  uint32_t not_highest = 0xffffffff;
};
struct index_scan_record {
  uint32_t by_pass[kGroupDraws / 32] = {};  // Bit d: the pass scans draw d's indices, and its closing job does not.
  index_scan_range ranges[kGroupDraws];
};
static_assert(sizeof(index_scan_record) == 520 && offsetof(index_scan_record, ranges) == 8);

// The types of two jobs as the commands wrote them, kept in one word by the program that may make the jobs empty, so
// that a later run of the chain gives them their types back: of a draw record its vertex job and its tiler-side job, of
// a tessellation output its evaluation job and its tiler-side job. 0 until the program first runs.
struct kept_job_types {
  static constexpr BitField<uint8_t> kStageJob{0, 8};
  static constexpr BitField<uint8_t> kTilerSideJob{8, 8};
};

// The index-mode selector of an indexed draw's record: which of twelve ways the program reads its indices in.
inline constexpr int32_t kIndexModeWithRestart = 3;  // Restart indices are skipped.
inline constexpr int32_t kIndexModeWithOffset = 6;   // A vertex offset is added: indirect, or one other than 0.
constexpr int32_t index_mode_selector(uint32_t index_size, bool restart, bool offset) {
  const int32_t size_code = index_size == 1 ? 2 : index_size == 2 ? 0 : 1;
  return size_code + (restart ? kIndexModeWithRestart : 0) + (offset ? kIndexModeWithOffset : 0);
}

// What an indexed draw's record says that its index buffer holds from the bind offset: `bytes` in indices of
// `index_size` bytes, as many as 32 bits count, since a draw reads no more.
constexpr uint32_t indices_held(uint64_t bytes, uint32_t index_size) {
  if (index_size == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / index_size, UINT32_MAX));
}

// A multiview draw's jobs of view k lie k times these apart from view 0's.
inline constexpr uint32_t kViewVertexJobBytes = 256;
inline constexpr uint32_t kViewTilerJobBytes = 320;
inline constexpr uint32_t kViewIndexedVertexJobBytes = 448;

// Threads of a group-closing workgroup, which scan an indexed draw's indices together.
inline constexpr uint32_t kDrawGroupWorkgroupSize = 64;

// An indexed draw of more indices than this leaves its scan to the pass, whose workgroups share them: the closing
// job's one workgroup would read more than one index in kDrawGroupWorkgroupSize with each thread.
inline constexpr uint32_t kIndexScanPassIndices = kDrawGroupWorkgroupSize * kDrawGroupWorkgroupSize;
// Workgroups of the pass for each draw.
inline constexpr uint32_t kIndexScanSlices = 16;

// ---- Adjacency removal

// The topologies with adjacency, by the pipeline's topology code.
enum class adjacency_topology : uint32_t { lines = 7, line_strip = 8, triangles = 9, triangle_strip = 10 };

// The inline record of the adjacency program.
struct remove_adjacency_arguments {
  adjacency_topology topology = adjacency_topology::lines;
  uint32_t not_indexed = 0;    // 1 for a draw without indices.
  uint32_t restart_index = 0;  // The draw record's; 0 without restart.
  uint32_t index_size = 0;     // Of an indexed draw: 1, 2 or 4.
  // Of an indexed draw: the index buffer's address at its bind offset. The program reads the draw's indices from
  // there by their address, since they may lie further than a descriptor's 32-bit size reaches.
  uint64_t indices = 0;
};
static_assert(sizeof(remove_adjacency_arguments) == 24 && offsetof(remove_adjacency_arguments, restart_index) == 8 &&
              offsetof(remove_adjacency_arguments, indices) == 16);

enum class remove_adjacency_binding : uint8_t {
  subpass = 0,     // Starts with varying_memory_record: the list is taken from its memory.
  parameters = 1,  // The draw's VkDrawIndirectCommand or VkDrawIndexedIndirectCommand.
  tiler_job = 2,   // The tiler-side job, whose primitives become the list.
  arguments = 3,   // remove_adjacency_arguments, in the internal uniform slot of an internal program's inline record.
};

// ---- Secondary command buffers inside a render pass

// The words of a primary's subpass that the jobs of a secondary command buffer recorded inside it take, once the
// secondary runs in it: they are not known when the secondary records.
enum class link_value : uint32_t {
  tiler_context = 0,     // The view's tiler context, which the tiler jobs bin into.
  frame_descriptor = 1,  // The view's framebuffer descriptor, whose thread storage the draws' stages take.
  subpass_record = 2,    // The subpass's record, whose varying memory the draw-group programs hand out.
};
inline constexpr uint32_t kLinkValues = 3;

// Words of a secondary's jobs that take one of the values, or a part of it: `words` 32-bit words at `address` take
// the value's words from `first_word` on (0 the low one). A job's own address fields take all of a value, a push
// table may hold an address in two parts.
struct link_entry {
  uint64_t address = 0;
  link_value value = link_value::tiler_context;
  uint16_t first_word = 0;
  uint16_t words = 2;
};
static_assert(sizeof(link_entry) == 16 && offsetof(link_entry, value) == 8 && offsetof(link_entry, words) == 14);

// What the link program of one view reads of the primary: its values, by link_value, and how many entries the
// secondary's table holds.
struct link_view_record {
  uint64_t values[kLinkValues] = {};
  uint32_t entry_count = 0;
  uint32_t unused = 0;
};
static_assert(sizeof(link_view_record) == 32 && offsetof(link_view_record, entry_count) == 24);

enum class link_view_binding : uint8_t {
  view = 0,     // link_view_record.
  entries = 1,  // The secondary's link_entry table.
};

// Threads of the link program's one workgroup, which share the entries.
inline constexpr uint32_t kLinkViewWorkgroupSize = 64;

// ---- Tile signatures

// A frame that signs its reference target writes one 64-bit signature a tile behind the head of the layer's tile
// status area, whose first word, the synchronisation word, says whether those signatures are true of what memory
// holds: 0 they are not, kSignaturesTrue they are. While they are, the frame may skip the write-back of a tile whose
// signature matches.
inline constexpr uint32_t kSignaturesOffset = 64;  // From the synchronisation word.
inline constexpr uint32_t kSignaturesTrue = 1;

// What a frame's registration tells its pilot, in the low bits of the framebuffer pointer that it registers, which
// the pilot does not need for the descriptor's address: the descriptor is 64-byte aligned.
namespace signature_tag {
// The frame renders every tile of the target afresh, from its clear value or nothing, and signs each.
inline constexpr uint8_t kRewritesAll = 1 << 0;
// The frame may not read the signatures: it writes tiles in part, or starts them from undefined contents.
inline constexpr uint8_t kNoReads = 1 << 2;
inline constexpr uint8_t kBits = 6;
}  // namespace signature_tag

// One registration of a hardware pass's fragment pass: `record` names the program that decides for the frame (the
// first word of its shader descriptor, its code's address), `address` is the frame's tagged framebuffer pointer.
struct fragment_pass_entry {
  uint64_t record = 0;
  uint64_t address = 0;
};
static_assert(sizeof(fragment_pass_entry) == 16 && offsetof(fragment_pass_entry, address) == 8);

// A block of registrations, in command memory: the count, then the entries.
inline constexpr uint32_t kFragmentPassBlockEntries = 63;
struct alignas(64) fragment_pass_block {
  uint32_t count = 0;
  uint32_t unused[3] = {};
  fragment_pass_entry entries[kFragmentPassBlockEntries];
};
static_assert(sizeof(fragment_pass_block) == 1024 && offsetof(fragment_pass_block, entries) == 16);

// The records of the two pilots, by which the fragment pass knows which one an entry names.
struct fragment_pass_pilots {
  uint64_t keeps_reads = 0;  // CRC_FLAGS_PILOT_DEFAULT.
  uint64_t no_reads = 0;     // CRC_FLAGS_PILOT_DISABLECRCREAD.
};
static_assert(sizeof(fragment_pass_pilots) == 16 && offsetof(fragment_pass_pilots, no_reads) == 8);

enum class fragment_pass_binding : uint8_t {
  block = 0,   // fragment_pass_block.
  pilots = 1,  // fragment_pass_pilots.
};
// A pilot run on its own decides for the one frame of its argument, a fragment_pass_entry.
enum class crc_pilot_binding : uint8_t { entry = 0 };

// Threads of the fragment pass's one workgroup, which share the entries.
inline constexpr uint32_t kFragmentPassWorkgroupSize = 64;

}  // namespace quor::vulkan
