// The properties of the one simulated GPU.

#include "simulator/kernel/machine.h"

namespace quor::sim {
namespace {

// A mask with one bit for each core, here cores 0 to 3.
constexpr uint64_t kShaderCores = 0b1111;
constexpr uint32_t kThreadsPerCore = 768;
constexpr uint32_t kMaxWorkgroupSize = 512;
constexpr uint32_t kVirtualAddressBits = 48;
constexpr uint32_t kPhysicalAddressBits = 40;
// The MMU word has the virtual width in its low 8 bits and the physical width above them: 40 << 8
// | 48 is 0x2830.
constexpr unsigned kPhysicalAddressBitsShift = 8;
// One bit for each of the first 32 formats. ETC2, EAC and ASTC are there, the BC formats (7 to 16) are not.
constexpr uint32_t kCompressedFormats = 0xC1FE007E;
constexpr uint32_t kYuvAndNarrowAstcFormats = 0xC0FFFFFF;

// Each field gives its lowest bit and its width, and bits 0 to 3 stay zero. Product 0x1234 with
// major revision 2 and minor revision 3 gives 0x12342030.
struct GpuId : BitWord<GpuId> {
  static constexpr BitField<unsigned> kMinorRevision{4, 8};
  static constexpr BitField<unsigned> kMajorRevision{12, 4};
  static constexpr BitField<unsigned> kProduct{16, 16};
};

}  // namespace

// Only the product, the revisions and the memory limit depend on the settings. Several values
// appear twice, as a plain and a raw property, and gpu_id packs the product and revisions once
// more, so a change has to reach both places. Sizes with the suffix log2 are exponents: 6 means
// cache lines of 64 bytes, and 18 means 256 KiB.
gpu::GpuProperties describe_gpu(const MachineSettings& settings) {
  GpuId id = GpuId().set(GpuId::kProduct, settings.product_id);
  id.set(GpuId::kMajorRevision, settings.major_revision).set(GpuId::kMinorRevision, settings.minor_revision);
  return {
      .product_id = settings.product_id,
      .version_status = 0,
      .minor_revision = settings.minor_revision,
      .major_revision = settings.major_revision,
      .max_frequency_khz = 800'000,
      .program_counter_size_log2 = 24,
      .texture_features = {kCompressedFormats, kYuvAndNarrowAstcFormats},
      .available_memory_size = settings.memory_limit,
      .execution_engine_count = 3,
      .l2_line_size_log2 = 6,
      .l2_size_log2 = 18,
      .l2_slice_count = 2,
      .tiler_bin_size = 512,
      .tiler_max_active_levels = 8,
      .max_threads = kThreadsPerCore,
      .max_workgroup_size = kMaxWorkgroupSize,
      .max_barrier_size = kMaxWorkgroupSize,
      .max_registers = 32 * kThreadsPerCore,
      .max_task_queue = 4,
      .max_thread_group_split = 10,
      .thread_storage_slots = kThreadsPerCore,
      .shader_present = kShaderCores,
      .tiler_present = 1,
      .l2_present = 1,
      .stack_present = 1,
      .mmu_features = kPhysicalAddressBits << kPhysicalAddressBitsShift | kVirtualAddressBits,
      .address_spaces_present = 0xFF,
      .job_slots_present = 0b111,
      .raw_texture_features = {kCompressedFormats, kYuvAndNarrowAstcFormats},
      .gpu_id = id.bits,
      .raw_max_threads = kThreadsPerCore,
      .raw_max_workgroup_size = kMaxWorkgroupSize,
      .raw_max_barrier_size = kMaxWorkgroupSize,
      .coherency_mode = gpu::CoherencyMode::None,
      .raw_thread_storage_slots = kThreadsPerCore,
      .coherency_group_count = 1,
      .core_group_count = 1,
      .group_core_masks = {kShaderCores},
  };
}

// The stream is a run of keys, each directly followed by its value without padding. A reader
// learns from the key how far to step to the next one.
std::vector<uint8_t> encode_properties(const gpu::GpuProperties& properties) {
  std::vector<uint8_t> stream;
  auto append = [&](const void* data, size_t size) {
    stream.insert(stream.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  };
  for (const gpu::PropertyRow& row : gpu::kPropertyTable) {
    for (unsigned index = 0; index < row.count; ++index) {
      // An array property takes one key for each element, with consecutive ids: a row with id 40
      // and count 2 gives the keys 40 and 41.
      auto key = gpu::PropertyKey().set(gpu::PropertyKey::kId, row.id + index);
      // The key holds only the logarithm, so a row's size must be a power of two: 8 bytes are
      // stored as 3.
      key.set(gpu::PropertyKey::kSizeLog2, floor_log2(row.size));
      append(&key, sizeof key);
      append(reinterpret_cast<const uint8_t*>(&properties) + row.offset + index * row.size, row.size);
    }
  }
  return stream;
}

}  // namespace quor::sim
