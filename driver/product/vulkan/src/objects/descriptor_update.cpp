// Writing descriptors into sets: straight into the set's memory, which the CPU and the GPU see at one address, then
// cache maintenance over as few ranges as the sets' places allow.

#include <algorithm>
#include <cstring>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/descriptor_entries.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/objects/image_view.h"
#include "vulkan/src/resources/sampler.h"
#include "vulkan/src/resources/ycbcr_matrices.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kAttributeSlotsPerImage = 2;
constexpr uint32_t kAttributeSlots = 512;

// The block is raw bytes, and copying them puts no alignment demand on the offset.
template <typename T>
void put(uint8_t* block, uint32_t offset, const T& value) {
  std::memcpy(block + offset, &value, sizeof(value));
}

// Where the walk of a write or copy stands: the binding number and the element within it.
struct Cursor {
  const descriptor_set_layout& layout;
  uint32_t binding;
  uint32_t element;

  // Moves past bindings that the element no longer lies in. False when the layout has no binding left.
  bool settle() {
    // With 2 elements in binding 0, element 2 becomes element 0 of binding 1. Bindings with a
    // count of 0 are passed over too. The element restarts at 0 instead of carrying a remainder,
    // which suits a walk in steps of one.
    while (binding < layout.binding_count && element >= layout.entries[binding].count) {
      ++binding;
      element = 0;
    }
    return binding < layout.binding_count;
  }
  const binding_entry& entry() const { return layout.entries[binding]; }
  // The result is an index among the descriptors of the entry's class, as offset_of expects. Call
  // it only after settle() returned true, since entry() does not check the binding number.
  uint32_t index() const { return uint32_t(entry().base) + element; }
};

// The ranges of set memory written since the last sync, one chunk at a time.
class PendingSync {
 public:
  // The last range is synced when the object goes out of scope, so vkUpdateDescriptorSets needs no
  // explicit flush at its end.
  ~PendingSync() { flush(); }

  void add(const descriptor_set& set) {
    const descriptor_set_memory& memory = set.memory;
    // A set without memory has nothing to sync, and the writes and copies skip it in the same way.
    if (!memory.address) return;
    uint8_t* start = memory.address;
    uint8_t* end = start + memory.size;
    // Addresses from different chunks must not be merged into one range, so the old range is
    // flushed before the new one replaces it.
    if (memory.chunk != chunk_ || memory.pool != pool_) {
      flush();
      pool_ = memory.pool;
      chunk_ = memory.chunk;
      start_ = start;
      end_ = end;
      return;
    }
    // The range grows to cover both sets and whatever lies between them. Sets at 0x1000 to 0x1100
    // and 0x1400 to 0x1500 are synced once, as 0x1000 to 0x1500.
    start_ = std::min(start_, start);
    end_ = std::max(end_, end);
  }

  void flush() {
    if (pool_ && end_ > start_) descriptor_pool_sync(*pool_, start_, end_ - start_);
    // Clearing the state makes a second flush do nothing and makes the next add start a fresh
    // range.
    pool_ = nullptr;
    chunk_ = nullptr;
    start_ = end_ = nullptr;
  }

 private:
  const descriptor_pool_memory* pool_ = nullptr;
  const cmem_chunk* chunk_ = nullptr;
  uint8_t* start_ = nullptr;
  uint8_t* end_ = nullptr;
};

// A sampler is stored as two components in separate arrays: the hardware descriptor, and one byte
// from sampler_kind_of. Both must be written together, or the byte describes an earlier sampler.
void write_sampler(const descriptor_set& set, uint32_t index, const gpu::SamplerDescriptor& sampler) {
  const binding_table& table = set.layout->table;
  put(set.memory.address, table.offset_of(descriptor_class::sampler, 0, index), sampler);
  set.memory.address[table.offset_of(descriptor_class::sampler, 1, index)] = sampler_kind_of(sampler);
}

void write_image(const descriptor_set& set, uint32_t index, const view_descriptor_block& block, bool input) {
  const binding_table& table = set.layout->table;
  // Each component of an image has its own array in the set, so one descriptor is spread over
  // several offsets that share the same index.
  const auto at = [&](image_component component) {
    return table.offset_of(descriptor_class::image, to_underlying(component), index);
  };
  put(set.memory.address, at(image_component::texture), block.texture);
  put(set.memory.address, at(image_component::view_record), block.texture_view);
  put(set.memory.address, at(image_component::view_word), block.view_word);
  // The matrix is looked up from the view's model and range, and is written only for a view that
  // has a conversion.
  if (block.has_conversion)
    put(set.memory.address, at(image_component::ycbcr),
        ycbcr_matrix_of(ycbcr_matrix_entry(block.ycbcr_model, block.ycbcr_range)));
  // The flag is written for every image, false included, so that reusing a slot replaces what an
  // earlier write left there.
  set.memory.address[at(image_component::input_attachment)] = input;
}

void write_storage_image(const descriptor_set& set, uint32_t index, const view_descriptor_block& block) {
  const binding_table& table = set.layout->table;
  const auto at = [&](storage_image_component component) {
    return table.offset_of(descriptor_class::storage_image, to_underlying(component), index);
  };
  put(set.memory.address, at(storage_image_component::descriptor), block.storage);
  put(set.memory.address, at(storage_image_component::view_record), block.storage_view);
  // The attribute is copied first because its buffer field depends on the place in the set, while
  // the block belongs to the view and may be written to many places.
  gpu::Attribute attribute = block.storage_attribute;
  // Each storage image takes two attribute slots, and the number wraps at 512: index 3 gives slot
  // 6, and index 256 gives slot 0 again.
  attribute.set(gpu::Attribute::kBuffer, (kAttributeSlotsPerImage * index) % kAttributeSlots);
  put(set.memory.address, at(storage_image_component::attribute), attribute);
}

uint64_t range_of(const VkDescriptorBufferInfo& info) {
  // VK_WHOLE_SIZE means from the offset to the end of the buffer: a buffer of 1024 bytes with
  // offset 256 gives 768.
  return info.range == VK_WHOLE_SIZE ? from_handle<buffer>(info.buffer)->size - info.offset : info.range;
}

void write_buffer(const descriptor_set& set, uint32_t index, VkDescriptorType type,
                  const VkDescriptorBufferInfo& info) {
  const binding_table& table = set.layout->table;
  // The address holds the offset of the write alone. For the dynamic types, the offsets given at
  // bind time do not enter here.
  const uint64_t address = from_handle<buffer>(info.buffer)->address + info.offset;
  // A uniform buffer becomes one descriptor that packs address and size, while a storage buffer is
  // stored as an address and a size in separate component arrays.
  if (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
    put(set.memory.address, table.offset_of(descriptor_class::uniform_buffer, 0, index),
        uniform_buffer_descriptor(address, range_of(info)));
    return;
  }
  put(set.memory.address,
      table.offset_of(descriptor_class::storage_buffer, to_underlying(storage_buffer_component::address), index),
      address);
  put(set.memory.address,
      table.offset_of(descriptor_class::storage_buffer, to_underlying(storage_buffer_component::size), index),
      uint32_t(range_of(info)));
}

// Where the application's data comes from: the arrays of a write, or the strided records of a template.
struct Source {
  // Element i starts at data + i * stride. For a template the stride is the application's own and
  // may step over unrelated fields between the records.
  const uint8_t* data;
  size_t stride;

  template <typename T>
  const T& at(uint32_t i) const {
    // The caller must name the type that the application really stored there, as nothing in the
    // data tells it.
    return *reinterpret_cast<const T*>(data + i * stride);
  }
};

// Writes one descriptor at the cursor, which must be settled. The type comes from the write or the
// template and decides both how the source element is read and which components are filled.
void write_one(const descriptor_set& set, const Cursor& cursor, VkDescriptorType type, const Source& source,
               uint32_t i) {
  const descriptor_set_layout& layout = *set.layout;
  const uint32_t index = cursor.index();
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
      write_sampler(set, index, from_handle<sampler>(source.at<VkDescriptorImageInfo>(i).sampler)->descriptor);
      return;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: {
      const VkDescriptorImageInfo& info = source.at<VkDescriptorImageInfo>(i);
      write_image(set, index, from_handle<image_view>(info.imageView)->backend.descriptors,
                  type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT);
      const binding_entry& entry = cursor.entry();
      // Immutable samplers belong to the layout, and the sampler handle in the write is to be
      // ignored for them, so the handle is read only when the binding has none.
      if (type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && entry.sampler_entry >= 0 &&
          layout.bindings[cursor.binding].first_immutable < 0) {
        const binding_entry& samplers = layout.entries[entry.sampler_entry];
        // The sampler half lies in the extra entry of the layout. That entry has the same count as
        // the image entry, so the same element number fits both.
        write_sampler(set, uint32_t(samplers.base) + cursor.element, from_handle<sampler>(info.sampler)->descriptor);
      }
      return;
    }
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
      // A uniform texel buffer is stored in the form of a sampled image, taken from the buffer
      // view's descriptors.
      write_image(set, index, from_handle<buffer_view>(source.at<VkBufferView>(i))->backend.descriptors, false);
      return;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
      write_storage_image(set, index,
                          from_handle<image_view>(source.at<VkDescriptorImageInfo>(i).imageView)->backend.descriptors);
      return;
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      write_storage_image(set, index, from_handle<buffer_view>(source.at<VkBufferView>(i))->backend.descriptors);
      return;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
      write_buffer(set, index, type, source.at<VkDescriptorBufferInfo>(i));
      return;
    // Inline blocks are written by bytes in write_inline and have no case here; any other type
    // leaves the set unchanged.
    default: return;
  }
}

// Offset and size are in bytes, and the data starts kInlineUnitBytes into the block, behind its
// header. The caller checks that the set has memory.
void write_inline(const descriptor_set& set, uint32_t binding, uint32_t offset, const void* data, uint32_t bytes) {
  const binding_entry& entry = set.layout->entries[binding];
  std::memcpy(set.memory.address + set.layout->table.inline_offset(entry) + kInlineUnitBytes + offset, data, bytes);
}

// Writes count descriptors starting at one binding and runs on into the following bindings, as
// Vulkan allows when a write is longer than its binding.
void write_descriptors(const descriptor_set& set, uint32_t binding, uint32_t element, uint32_t count,
                       VkDescriptorType type, const Source& source) {
  if (!set.memory.address) return;
  Cursor cursor{*set.layout, binding, element};
  for (uint32_t i = 0; i < count; ++i, ++cursor.element) {
    // Settling before each element also covers a start in an empty binding. A write that runs past
    // the last binding ends here, with the elements before it kept.
    if (!cursor.settle()) return;
    write_one(set, cursor, type, source, i);
  }
}

// Picks which of the three arrays of a write is meaningful for its type, with the size of its
// elements as the stride. The other pointers are ignored by Vulkan and may be invalid.
Source source_of(const VkWriteDescriptorSet& write) {
  switch (write.descriptorType) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      return {reinterpret_cast<const uint8_t*>(write.pTexelBufferView), sizeof(VkBufferView)};
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
      return {reinterpret_cast<const uint8_t*>(write.pBufferInfo), sizeof(VkDescriptorBufferInfo)};
    default: return {reinterpret_cast<const uint8_t*>(write.pImageInfo), sizeof(VkDescriptorImageInfo)};
  }
}

void apply_write(const VkWriteDescriptorSet& write) {
  const descriptor_set& set = *from_handle<descriptor_set>(write.dstSet);
  if (write.descriptorType != VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT)
    return write_descriptors(set, write.dstBinding, write.dstArrayElement, write.descriptorCount, write.descriptorType,
                             source_of(write));
  // The data of an inline block hangs in the pNext chain. Its dstArrayElement is a byte offset and
  // its descriptorCount a byte count, so they go to write_inline unchanged.
  auto* block = find_in_chain<VkWriteDescriptorSetInlineUniformBlockEXT>(
      &write, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK_EXT);
  if (block && set.memory.address)
    write_inline(set, write.dstBinding, write.dstArrayElement, block->pData, write.descriptorCount);
}

// Copies every array entry of one descriptor of a class.
void copy_entries(const descriptor_set& from, uint32_t from_index, const descriptor_set& to, uint32_t to_index,
                  descriptor_class cls) {
  const std::span<const component_shape> shapes = components_of(cls);
  for (unsigned component = 0; component < shapes.size(); ++component) {
    // Each side computes its offset from its own layout's table, as the two sets can have
    // different layouts and place the same class differently.
    std::memcpy(to.memory.address + to.layout->table.offset_of(cls, component, to_index),
                from.memory.address + from.layout->table.offset_of(cls, component, from_index),
                shapes[component].entry_bytes);
  }
}

void apply_copy(const VkCopyDescriptorSet& copy) {
  const descriptor_set& from = *from_handle<descriptor_set>(copy.srcSet);
  const descriptor_set& to = *from_handle<descriptor_set>(copy.dstSet);
  if (!from.memory.address || !to.memory.address) return;
  const binding_entry& first = from.layout->entries[copy.srcBinding];
  // Inline blocks are copied as one run of bytes, because the element and count fields of the copy
  // are bytes for them, not descriptors.
  if (first.cls == descriptor_class::inline_block) {
    std::memcpy(to.memory.address + to.layout->table.inline_offset(to.layout->entries[copy.dstBinding]) +
                    kInlineUnitBytes + copy.dstArrayElement,
                from.memory.address + from.layout->table.inline_offset(first) + kInlineUnitBytes + copy.srcArrayElement,
                copy.descriptorCount);
    return;
  }
  Cursor source{*from.layout, copy.srcBinding, copy.srcArrayElement};
  Cursor target{*to.layout, copy.dstBinding, copy.dstArrayElement};
  for (uint32_t i = 0; i < copy.descriptorCount; ++i, ++source.element, ++target.element) {
    // The two cursors settle on their own, so source and target may cross from one binding to the
    // next at different elements.
    if (!source.settle() || !target.settle()) return;
    const descriptor_class cls = target.entry().cls;
    if (cls >= descriptor_class::none) continue;
    copy_entries(from, source.index(), to, target.index(), cls);
    // A combined image sampler has its sampler in another entry, so copying the image class alone
    // would leave the old sampler in the target.
    const int32_t from_samplers = source.entry().sampler_entry;
    const int32_t to_samplers = target.entry().sampler_entry;
    if (from_samplers >= 0 && to_samplers >= 0)
      copy_entries(from, uint32_t(from.layout->entries[from_samplers].base) + source.element, to,
                   uint32_t(to.layout->entries[to_samplers].base) + target.element, descriptor_class::sampler);
  }
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(VkDevice, uint32_t descriptorWriteCount,
                                                  const VkWriteDescriptorSet* pDescriptorWrites,
                                                  uint32_t descriptorCopyCount,
                                                  const VkCopyDescriptorSet* pDescriptorCopies) {
  // Declared before the loops so that its destructor syncs after the last copy.
  PendingSync pending;
  for (const VkWriteDescriptorSet& write : std::span(pDescriptorWrites, descriptorWriteCount)) {
    apply_write(write);
    // The whole memory of the set is added, not just the written part. Consecutive writes to sets
    // in one chunk then share a single sync.
    pending.add(*from_handle<descriptor_set>(write.dstSet));
  }
  // Copies come after all writes, as Vulkan specifies, so a copy can pick up what a write of the
  // same call stored.
  for (const VkCopyDescriptorSet& copy : std::span(pDescriptorCopies, descriptorCopyCount)) {
    apply_copy(copy);
    pending.add(*from_handle<descriptor_set>(copy.dstSet));
  }
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorUpdateTemplate(VkDevice device_handle,
                                                                const VkDescriptorUpdateTemplateCreateInfo* pCreateInfo,
                                                                const VkAllocationCallbacks* pAllocator,
                                                                VkDescriptorUpdateTemplate* pDescriptorUpdateTemplate) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* update = create<descriptor_update_template>(callbacks);
  if (!update) return VK_ERROR_OUT_OF_HOST_MEMORY;
  const uint32_t count = pCreateInfo->descriptorUpdateEntryCount;
  if (count) {
    update->entries = static_cast<VkDescriptorUpdateTemplateEntry*>(
        allocate(callbacks, count * sizeof(VkDescriptorUpdateTemplateEntry)));
    if (!update->entries) {
      destroy(callbacks, update);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The application's array needs to last only for this call, so the template keeps its own
    // copy.
    std::copy_n(pCreateInfo->pDescriptorUpdateEntries, count, update->entries);
  }
  update->entry_count = count;
  update->layout = from_handle<descriptor_set_layout>(pCreateInfo->descriptorSetLayout);
  update->callbacks = callbacks;
  *pDescriptorUpdateTemplate = to_handle<VkDescriptorUpdateTemplate>(update);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyDescriptorUpdateTemplate(VkDevice device_handle,
                                                             VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                                             const VkAllocationCallbacks* pAllocator) {
  if (!descriptorUpdateTemplate) return;
  device& owner = *from_handle<device>(device_handle);
  descriptor_update_template* update = from_handle<descriptor_update_template>(descriptorUpdateTemplate);
  // The entries go first, as the pointer to them and the callbacks that release them are both
  // inside the template.
  release(update->callbacks, update->entries);
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), update);
}

VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSetWithTemplate(VkDevice, VkDescriptorSet descriptorSet,
                                                             VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                                             const void* pData) {
  const descriptor_set& set = *from_handle<descriptor_set>(descriptorSet);
  const descriptor_update_template& update = *from_handle<descriptor_update_template>(descriptorUpdateTemplate);
  if (!set.memory.address) return;
  const auto* data = static_cast<const uint8_t*>(pData);
  for (const VkDescriptorUpdateTemplateEntry& entry : std::span(update.entries, update.entry_count)) {
    if (entry.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT) {
      // For an inline block the data is one run of bytes at the entry's offset, and the stride is
      // not used.
      write_inline(set, entry.dstBinding, entry.dstArrayElement, data + entry.offset, entry.descriptorCount);
      continue;
    }
    write_descriptors(set, entry.dstBinding, entry.dstArrayElement, entry.descriptorCount, entry.descriptorType,
                      {data + entry.offset, entry.stride});
  }
  // One sync after the last entry covers the whole set, however few of its descriptors were
  // written.
  descriptor_pool_sync(*set.memory.pool, set.memory.address, set.memory.size);
}

VKAPI_ATTR void VKAPI_CALL vkCmdPushDescriptorSetWithTemplateKHR(VkCommandBuffer, VkDescriptorUpdateTemplate,
                                                                 VkPipelineLayout, uint32_t, const void*) {}

}  // namespace quor::vulkan
