// Which GPU and which kernel driver this is.

#include <algorithm>
#include <memory>

#include "base/src/request.h"
#include "cdbg/cdbg.h"

namespace quor {
namespace {

constexpr uint32_t kSupportedProductKey = 0x7002;
constexpr int kSupportedMajorRevision = 1;
constexpr int kSupportedMinorRevision = 0;
constexpr int kFirstSupportedStatus = 0;
constexpr int kLastSupportedStatus = 15;
constexpr unsigned kProductIdShiftInGpuId = 16;

constexpr std::string_view kBuildTag = "Quor user-space driver r1p0 on kernel: ";
static_assert(kBuildTag.size() == 39);

constexpr struct {
  uint32_t key;
  const char* name;
} kProductNames[] = {
    {0x6000, "Quor-V60"},  {0x6001, "Quor-V61"},  {0x7000, "Quor-V70"},  {0x7001, "Quor-V71"},  {0x7002, "Quor-V72"},
    {0x7003, "Quor-V73"},  {0x9000, "Quor-K90"},  {0x9001, "Quor-K91"},  {0x9002, "Quor-K92"},  {0x9004, "Quor-K94"},
    {0xA001, "Quor-K101"}, {0xA002, "Quor-K102"}, {0xA003, "Quor-K103"}, {0xA004, "Quor-K104"}, {0xA007, "Quor-K107"},
    {0xB001, "Quor-K111"}, {0xB002, "Quor-K112"}, {0xB003, "Quor-K113"},
};

// A row covers `count` consecutive ids, stored as an array. With a first id of 10, four entries
// and a size of 8, id 12 lands 16 bytes past the row's offset. Ids outside the table are ignored,
// so a kernel that reports more properties does no harm.
void store_property(gpu::GpuProperties& properties, unsigned id, uint64_t value) {
  for (const gpu::PropertyRow& row : gpu::kPropertyTable) {
    if (id < row.id || id - row.id >= row.count) continue;
    std::memcpy(reinterpret_cast<uint8_t*>(&properties) + row.offset + (id - row.id) * row.size, &value, row.size);
  }
}

void read_property_stream(gpu::GpuProperties& properties, std::span<const uint8_t> stream) {
  // A key with no byte after it ends the loop, as there is no value to read.
  while (stream.size() > sizeof(gpu::PropertyKey)) {
    auto key = load_unaligned<gpu::PropertyKey>(stream.data());
    stream = stream.subspan(sizeof key);
    size_t size = size_t{1} << key.get(gpu::PropertyKey::kSizeLog2);
    // A value that is cut short ends the reading; the properties stored before it stay.
    if (size > stream.size()) return;
    uint64_t value = 0;
    std::memcpy(&value, stream.data(), size);
    store_property(properties, key.get(gpu::PropertyKey::kId), value);
    stream = stream.subspan(size);
  }
}

}  // namespace

// Asks twice: the first call, without a buffer, returns the size of the property stream, and the
// second fills a buffer of that size. Must succeed before base_check_gpu_compatible or
// base_gpu_name can tell anything about the device.
Result base_get_gpu_props(base_context& context) {
  int size = call_kernel(context.fd, gpu::GetGpuProperties{});
  std::unique_ptr<uint8_t[]> stream(size < 0 ? nullptr : new (std::nothrow) uint8_t[size]);
  if (!stream) return Result::BadInput;
  int written =
      call_kernel(context.fd, gpu::GetGpuProperties{.buffer = address_of(stream.get()), .size = uint32_t(size)});
  if (written < 0) return Result::BadInput;

  gpu::GpuProperties& properties = context.gpu_properties;
  // The smaller of the two sizes bounds the parsing, so that it neither leaves the buffer nor
  // reads bytes that the second call did not write.
  read_property_stream(properties, {stream.get(), static_cast<size_t>(std::min(size, written))});
  // The counts are derived from the masks, so this has to follow the parsing. A mask of 0xF0F
  // gives 8 cores.
  std::ranges::transform(properties.group_core_masks, properties.group_core_counts.begin(), std::popcount<uint64_t>);
  return Result::Ok;
}

// `index` serves only to name the device in the message, which is printed when the GPU does not
// match and `report` is set.
bool base_check_gpu_compatible(const base_context& context, bool report, uint32_t index) {
  const gpu::GpuProperties& gpu = context.gpu_properties;
  bool compatible = gpu.product_key() == kSupportedProductKey && gpu.version_status <= kLastSupportedStatus &&
                    gpu.major_revision == kSupportedMajorRevision && gpu.minor_revision == kSupportedMinorRevision;
  if (!compatible && report) {
    cdbg_print_error_raw(
        "ERROR: The driver (built for 0x%x r%dp%d status range [%d..%d]) is not compatible with this Quor GPU device, "
        "%s "
        "detected as 0x%x r%dp%d status %d.",
        kSupportedProductKey << kProductIdShiftInGpuId, kSupportedMajorRevision, kSupportedMinorRevision,
        kFirstSupportedStatus, kLastSupportedStatus, DevicePath(index).text, gpu.product_id, gpu.major_revision,
        gpu.minor_revision, gpu.version_status);
  }
  return compatible;
}

// The table also names products that base_check_gpu_compatible turns down. The result is a string
// literal, which the caller must not free.
const char* base_gpu_name(const base_context& context) {
  for (const auto& product : kProductNames) {
    if (product.key == context.gpu_properties.product_key()) return product.name;
  }
  return "UNKNOWN";
}

// With a null `buffer` only the needed size is worked out. Otherwise `size` is the capacity on
// entry and, on success, the tag's 39 bytes plus the length that the kernel returned.
Result base_build_id(const base_context& context, char* buffer, size_t& size) {
  gpu::GetVersionText request{};
  if (buffer) {
    if (size < kBuildTag.size()) return Result::BadInput;
    // copy() writes no terminator and returns 39, so the kernel's text follows the tag directly. A
    // capacity of 64 leaves it 25 bytes.
    request.buffer = address_of(buffer + kBuildTag.copy(buffer, kBuildTag.size()));
    request.size = size - kBuildTag.size();
  }
  int length = call_kernel(context.fd, request);
  if (length < 0 || (buffer && static_cast<uint32_t>(length) > request.size)) return Result::BadInput;
  size = kBuildTag.size() + length;
  return Result::Ok;
}

// Zero stands for a failed request.
uint32_t base_get_context_id(const base_context& context) {
  gpu::GetContextId request{};
  return failed(send_request(context, request)) ? 0 : request.id;
}

}  // namespace quor
