/*
 * Finds the bytes of an element in a surface and, for OFBC, manages the payload behind each
 * superblock's header. The two factories describe a surface. The element accessors in the header
 * come here only for OFBC, where both reads and writes first turn element coordinates into a
 * header address and an offset in the payload. A read follows the header wherever it points, while
 * a write first makes the header point to the superblock's own slot in the body. Threads agree on
 * that step through the header's atomic offset and one mutex, which is also held across a fork.
 */
#include "simulator/graphics/formats/surface.h"

#include <pthread.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>

#include "gpu/formats/format_table.h"
#include "simulator/graphics/formats/pixel_codec.h"
#include "simulator/graphics/graphics_pipeline.h"

namespace quor::sim {
namespace {

using gpu::OfbcHeader;

// Stands in for an element that has no readable bytes, so it is as long as the largest pixel.
constexpr uint8_t kZeroElement[kMaxPixelBytes] = {};

// One lock serves the superblocks of all surfaces. It is taken only to give a header a new
// payload, not for each write.
std::mutex g_superblock_mutex;

// The forking thread holds it across the fork, so that no worker is amid a move. A child has none of those workers.
void lock_superblocks() { g_superblock_mutex.lock(); }
void unlock_superblocks() { g_superblock_mutex.unlock(); }

// The payload offset in the header is accessed atomically, which needs an aligned address.
OfbcHeader& header_at(GpuMemory& memory, gpu::Address address, Flags<Access> access) {
  if (address % alignof(OfbcHeader) != 0)
    raise_fault(gpu::EventCode::DataInvalidFault, "the OFBC headers are not aligned");
  return *reinterpret_cast<OfbcHeader*>(memory.translate(address, sizeof(OfbcHeader), access, "OFBC header"));
}

}  // namespace

void graphics_handle_fork() {
  // The static makes the registration happen once, however often this is called. A second
  // registration would lock the mutex twice in one fork and hang.
  [[maybe_unused]] static const int registered =
      pthread_atfork(lock_superblocks, unlock_superblocks, unlock_superblocks);
}

Surface Surface::plain(cobj_pixel_format format, unsigned plane, bool tiled, gpu::Address address, int64_t row_stride) {
  const gpu::cobj_format_descriptor& row = cobj_format_get_descriptor(format);
  Surface surface;
  surface.address = address;
  surface.row_stride = row_stride;
  // The size is in whole bytes: a plane of 32 bits for each element gives 4.
  surface.element_size = row.planes[plane].bits / 8;
  if (tiled) surface.tile_log2 = row.flags.has(gpu::FormatFlag::BlockCompressed) ? kCompressedTileLog2 : kPixelTileLog2;
  return surface;
}

Surface Surface::compressed(gpu::FormatIndex payload, bool wide, bool tiled_headers, gpu::Address headers) {
  const gpu::cobj_format_descriptor& row = cobj_format_get_descriptor(cobj_pixel_format::make(payload));
  // An OFBC surface has a single payload for each superblock, so formats with several planes are
  // refused along with the block-compressed ones.
  if (row.plane_count != 1 || row.flags.has(gpu::FormatFlag::BlockCompressed)) {
    raise_fault(gpu::EventCode::DataInvalidFault, "format %u cannot have the OFBC layout", to_underlying(payload));
  }
  // The layout inside superblocks replaces tiles, hence the linear form. The caller has to fill in
  // row_stride, and for writing also body and body_stride.
  Surface surface = plain(cobj_pixel_format::make(payload), 0, false, headers, 0);
  surface.is_ofbc = true;
  surface.element_width = row.planes[0].block_width;
  surface.element_height = row.planes[0].block_height;
  // The geometry wants bits per pixel, not per element: an element of 32 bits that covers 2x1
  // pixels counts as 16.
  surface.ofbc = {wide, tiled_headers, unsigned{row.planes[0].bits} / surface.element_width / surface.element_height};
  return surface;
}

struct Surface::SuperblockPlace {
  unsigned column, row;
  gpu::Address header;
  unsigned offset;  // Of the element in the payload.
};

Surface::SuperblockPlace Surface::place_of(uint32_t x, uint32_t y) const {
  // x and y count elements, so the superblock's edges are converted from pixels first. With 16x16
  // superblocks and single-pixel elements of 4 bytes, (18, 3) lies in column 1, row 0, at offset
  // (3 * 16 + 2) * 4 = 200.
  unsigned width = ofbc.superblock_width() / element_width, height = ofbc.superblock_height() / element_height;
  unsigned column = x / width, row = y / height;
  return {column, row, address + ofbc.header_offset(column, row, row_stride),
          (y % height * width + x % width) * element_size};
}

// Memory that nothing was rendered to may hold any header. It reads as zero when that points nowhere.
const uint8_t* Surface::readable_ofbc(GpuMemory& memory, uint32_t x, uint32_t y) const {
  SuperblockPlace place = place_of(x, y);
  OfbcHeader& header = header_at(memory, place.header, Access::Read);
  // Pairs with the release store in writable_ofbc(): whoever sees the new offset also sees the
  // pixels that were moved there.
  int32_t payload = std::atomic_ref(header.payload_offset).load(std::memory_order_acquire);
  // Without a payload the whole superblock has one colour, kept in the header. An element too
  // large for that field reads as zero.
  if (payload == 0) return element_size <= sizeof header.solid_pixel ? header.solid_pixel : kZeroElement;
  // The offset is signed, so the payload may also lie below the headers.
  const uint8_t* element = memory.try_translate(address + payload + place.offset, element_size, Access::Read);
  return element ? element : kZeroElement;
}

uint8_t* Surface::writable_ofbc(GpuMemory& memory, uint32_t x, uint32_t y) const {
  SuperblockPlace place = place_of(x, y);
  OfbcHeader& header = header_at(memory, place.header, Access::Write);
  gpu::Address slot = body + (uint64_t{place.row} * body_stride + place.column) * ofbc.payload_size();
  // The whole payload is translated, not just one element, because a move fills all of it.
  uint8_t* payload = memory.translate(slot, ofbc.payload_size(), Access::Write, "OFBC body");

  std::atomic_ref offset(header.payload_offset);
  // A header reaches its payload by a signed 32-bit offset, and 0 means that it has none.
  const int64_t distance = static_cast<int64_t>(slot - address);
  // The cast to 32 bits and back changes any distance that does not fit, at either end of the
  // range.
  if (distance == 0 || distance != static_cast<int32_t>(distance)) {
    raise_fault(gpu::EventCode::DataInvalidFault,
                "the OFBC body at 0x%" PRIx64 " is out of reach of its headers at 0x%" PRIx64, slot, address);
  }
  auto wanted = static_cast<int32_t>(distance);
  // Once a superblock is in its slot, later writes pass here without the lock.
  if (offset.load(std::memory_order_acquire) != wanted) {
    std::lock_guard lock(g_superblock_mutex);
    // Another thread may have moved the payload while this one waited. A second copy could undo
    // pixels written since.
    if (offset.load() != wanted) move_payload(memory, header, payload);
    // Published only after the copy, or other threads would use a payload that is not filled yet.
    offset.store(wanted, std::memory_order_release);
  }
  return payload + place.offset;
}

// Called with the mutex held and before the header changes, since the old offset tells where the
// pixels come from.
void Surface::move_payload(GpuMemory& memory, const OfbcHeader& header, uint8_t* payload) const {
  unsigned size = ofbc.payload_size();
  if (header.payload_offset != 0) {
    if (const uint8_t* old = memory.try_translate(address + header.payload_offset, size, Access::Read)) {
      // The old and the new payload may overlap, which memcpy does not allow.
      std::memmove(payload, old, size);
    }
    return;
  }
  const uint8_t* solid = element_size <= sizeof header.solid_pixel ? header.solid_pixel : kZeroElement;
  // A solid superblock becomes explicit: its one element is repeated over the payload, as the
  // write to come may change just one of them.
  for (unsigned at = 0; at + element_size <= size; at += element_size) std::memcpy(payload + at, solid, element_size);
}

}  // namespace quor::sim
