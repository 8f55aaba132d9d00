/*
 * Keeps a writer and its data area in one heap block: the bytes start right behind the header,
 * `current` moves through them, and their start is computed from the writer's own address instead
 * of being stored.
 */
#include "cpom/mem_stream.h"

#include <algorithm>
#include <cstring>

namespace quor {
namespace {

uint8_t* data_area(const gles_mem_writer& writer) {
  return reinterpret_cast<uint8_t*>(const_cast<gles_mem_writer*>(&writer) + 1);
}

}  // namespace

gles_mem_writer_ptr gles_mem_writer_create(cmem_heap& heap, size_t size) {
  void* memory = cmem_heap_alloc(heap, sizeof(gles_mem_writer) + size, alignof(gles_mem_writer));
  if (!memory) return nullptr;
  auto* writer = new (memory) gles_mem_writer;
  writer->current = data_area(*writer);
  writer->end = writer->current + size;
  return gles_mem_writer_ptr(writer);
}

void gles_mem_writer_destroy(gles_mem_writer* writer) { cmem_heap_free(writer); }

size_t gles_mem_writer_write(gles_mem_writer& writer, std::span<const uint8_t> data) {
  // With 10 bytes of room and 16 given, 10 are copied; a full writer copies 0 and `current` stays
  // at `end`.
  const size_t count = std::min<size_t>(data.size(), writer.end - writer.current);
  if (count) std::memcpy(writer.current, data.data(), count);
  writer.current += count;
  return count;
}

std::span<const uint8_t> gles_mem_writer_data(const gles_mem_writer& writer) {
  return {data_area(writer), static_cast<size_t>(writer.current - data_area(writer))};
}

}  // namespace quor
