// How the objects behind Vulkan handles are laid out.
//
// A dispatchable handle (instance, physical device, device, queue, command buffer) is the address of a 64-bit word that
// holds the loader magic when the object is made; the loader may overwrite it with its dispatch pointer, and nothing in
// the driver reads it after that. The driver's record follows the word, and its first byte is the object's type tag.
//
// A non-dispatchable handle is the address of the record itself, whose first byte is the type tag.
//
//   struct device {
//     dispatchable_header header{object_type::device};
//     ...
//   };
//   device* object = from_handle<device>(handle);
//   VkDevice handle = to_handle<VkDevice>(object);
#pragma once

#include <cstdint>
#include <type_traits>

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The word that the loader looks for at the start of a dispatchable object.
inline constexpr uint64_t kLoaderMagic = 0x01CDC0DE;
static_assert(kLoaderMagic == ICD_LOADER_MAGIC);
constexpr uint64_t loader_magic() { return kLoaderMagic; }

// The first byte of every record.
enum class object_type : uint8_t {
  instance = 0,
  physical_device = 1,
  device = 2,
  queue = 3,
  command_buffer = 4,
  fence = 5,
  device_memory = 6,
  buffer = 7,
  image = 8,
  semaphore = 9,
  event = 10,
  query_pool = 11,
  buffer_view = 12,
  image_view = 13,
  shader_module = 14,
  pipeline_cache = 15,
  pipeline_layout = 16,
  render_pass = 17,
  pipeline = 18,
  descriptor_set_layout = 19,
  sampler = 20,
  descriptor_pool = 21,
  descriptor_set = 22,
  framebuffer = 23,
  command_pool = 24,
  descriptor_update_template = 25,
  sampler_ycbcr_conversion = 26,
};

// The head of every dispatchable object. The loader's word must come first: it is what the handle points at.
struct dispatchable_header {
  explicit dispatchable_header(object_type type) : type(type) {}

  uint64_t loader_word = kLoaderMagic;
  object_type type;
};
static_assert(offsetof(dispatchable_header, loader_word) == 0);
static_assert(offsetof(dispatchable_header, type) == sizeof(uint64_t));

// The head of every non-dispatchable object.
struct object_header {
  explicit object_header(object_type type) : type(type) {}

  object_type type;
};

// The record behind a handle. A record must begin with its header, as its first member and without a base class or
// virtual functions, so that the handle and the record share an address.
template <typename Record, typename Handle>
Record* from_handle(Handle handle) {
  static_assert(!std::is_polymorphic_v<Record>, "the header must lie at the start of the record");
  return reinterpret_cast<Record*>(handle);
}

template <typename Handle, typename Record>
Handle to_handle(Record* record) {
  static_assert(!std::is_polymorphic_v<Record>, "the header must lie at the start of the record");
  return reinterpret_cast<Handle>(record);
}

}  // namespace quor::vulkan
