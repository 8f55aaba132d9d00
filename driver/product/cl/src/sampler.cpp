/*
 * Builds samplers for a context: one shared object plus, for each image-capable device, a packed
 * OpenCL C value and a hardware descriptor. Addressing and filter modes travel as zero-based
 * indices, which the code tables turn into value bits and wrap modes. Creation takes a context
 * reference and fills slots by device index; dropping the last sampler reference runs
 * destroy_sampler, which undoes both. The same descriptor encoder serves samplers known just by
 * their packed value.
 */
#include "cl/sampler.h"

#include "cctx/opencl_module.h"
#include "cl/device_state.h"
#include "cl/info.h"
#include "cmem/heap.h"

namespace quor {

// Samplers come from the context's small_objects pool, so growing the type past this size has to
// fail the build.
static_assert(sizeof(qcl_sampler) <= kOpenClSmallObjectSize);

namespace {

// Relaxed increments suffice because serials need to be distinct, not ordered against other
// memory. Counting starts at 1, so the first sampler does not get 0.
std::atomic<uint64_t> next_serial = 1;

// The CLK_* codes of OpenCL C.
constexpr uint32_t kUnitCoordinatesCode = 1;
// Indexed by qcl_addressing. Each code is twice its index, which qcl_sampler_descriptor_of_value
// relies on to get the index back by division.
constexpr uint32_t kAddressingCodes[] = {0, 2, 4, 6, 8};
constexpr uint32_t kFilterCodes[] = {0x10, 0x20};
// The GPU's wrap modes of the addressing modes.
constexpr uint8_t kWrapRepeat = 8;
constexpr uint8_t kWrapClampToEdge = 9;
constexpr uint8_t kWrapClampToBorder = 11;
constexpr uint8_t kWrapMirroredRepeat = 12;
// Indexed like kAddressingCodes. Entries 0 and 2 share the border mode, so those two addressing
// modes differ in the packed value but not in the descriptor.
constexpr uint8_t kWrapModes[] = {kWrapClampToBorder, kWrapClampToEdge, kWrapClampToBorder, kWrapRepeat,
                                  kWrapMirroredRepeat};

// The descriptor's bytes.
constexpr size_t kDescriptorEnabled = 0;
constexpr size_t kDescriptorWrapST = 1;
constexpr size_t kDescriptorWrapR = 2;
constexpr size_t kDescriptorControl = 3;
constexpr uint8_t kDescriptorEnabledValue = 1;
constexpr unsigned kWrapTShift = 4;
constexpr uint8_t kWrapMask = 0xF;
// Bits of the control byte.
constexpr uint8_t kControlClampsToEdge = 1 << 0;
constexpr uint8_t kControlUnitCoordinates = 1 << 1;
constexpr uint8_t kControlNearest = (1 << 3) | (1 << 4);
constexpr uint8_t kControlLinear = (1 << 6) | (1 << 7);

void destroy_sampler(qcl_object_header& object);
constexpr qcl_object_operations kSamplerOperations = {destroy_sampler};

// Reached through kSamplerOperations when the last reference goes, also for a sampler whose
// creation stopped halfway, so slots that were not filled pass through here too.
void destroy_sampler(qcl_object_header& object) {
  auto& sampler = static_cast<qcl_sampler&>(object);
  for (qcl_device_sampler*& device_sampler : sampler.device_samplers)
    qcl_device_sampler_destroy(std::exchange(device_sampler, nullptr));
  // Read before the delete, since the sampler's memory can't be touched afterwards.
  qcl_context* context = sampler.context;
  sampler.tag = qcl_object_tag::Destroyed;
  cmem_pool_delete(&sampler);
  // Comes last: the sampler's memory went back to a pool of this context, and this may be the
  // reference that keeps the context alive.
  qcl_release(context);
}

bool has_images(const qcl_device& device) {
  return device.capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport);
}

}  // namespace

// The two repeating modes wrap on whole units of a normalized coordinate, so they are refused
// without unit coordinates; other modes accept both kinds.
bool qcl_sampler_description_is_valid(const qcl_sampler_description& description) {
  const bool repeats =
      description.addressing == qcl_addressing::Repeat || description.addressing == qcl_addressing::MirroredRepeat;
  return description.unit_coordinates || !repeats;
}

uint32_t qcl_sampler_addressing_index(uint64_t value, bool& invalid) {
  // Unsigned subtraction lets one comparison check both ends: a value of kAddressingBase - 1 wraps
  // to 2^64 - 1 and is far above the last index. The result may be used as an index only if
  // invalid comes back false.
  const uint64_t index = value - kAddressingBase;
  invalid = index > kLastAddressingIndex;
  return static_cast<uint32_t>(index);
}

uint32_t qcl_sampler_filter_index(uint64_t value, bool& invalid) {
  const uint64_t index = value - kFilterBase;
  invalid = index > kLastFilterIndex;
  return static_cast<uint32_t>(index);
}

uint32_t qcl_sampler_addressing_code(qcl_addressing addressing) {
  // There is no range check here or in the two lookups below, so the enum has to come from an
  // index already found valid.
  return kAddressingCodes[static_cast<uint32_t>(addressing)];
}
uint32_t qcl_sampler_filter_code(qcl_filter filter) { return kFilterCodes[static_cast<uint32_t>(filter)]; }
uint8_t qcl_sampler_wrap_mode(qcl_addressing addressing) { return kWrapModes[static_cast<uint32_t>(addressing)]; }

uint32_t qcl_sampler_encode_value(qcl_device_sampler& sampler, bool unit_coordinates, uint32_t addressing_code,
                                  uint32_t filter_code) {
  // The parts use separate bits, so OR keeps them all: unit coordinates (1), addressing index 3
  // (6) and filter code 0x10 give 0x17.
  sampler.value = (unit_coordinates ? kUnitCoordinatesCode : 0) | addressing_code | filter_code;
  return sampler.value;
}

void qcl_sampler_encode_descriptor(qcl_sampler_descriptor& descriptor, bool unit_coordinates, uint8_t wrap_mode,
                                   bool linear) {
  // Bytes not written below stay zero. For clamp to edge (9), linear and unit coordinates the four
  // bytes become 1, 0x99, 9 and 0xC3, the last being 0xC0 | 1 | 2.
  descriptor = {};
  const uint8_t wrap = wrap_mode & kWrapMask;
  descriptor.bytes[kDescriptorEnabled] = kDescriptorEnabledValue;
  // S takes the low four bits and T the high four; both get the same mode, as does R in the next
  // byte.
  descriptor.bytes[kDescriptorWrapST] = static_cast<uint8_t>(wrap | (wrap << kWrapTShift));
  descriptor.bytes[kDescriptorWrapR] = wrap;
  uint8_t control = linear ? kControlLinear : kControlNearest;
  if (wrap == kWrapClampToEdge) control |= kControlClampsToEdge;
  if (unit_coordinates) control |= kControlUnitCoordinates;
  descriptor.bytes[kDescriptorControl] = control;
}

qcl_sampler_descriptor qcl_sampler_descriptor_of_value(uint32_t value) {
  constexpr uint32_t kAddressingMask = 0xE;
  constexpr uint32_t kAddressingStep = 2;
  qcl_sampler_descriptor descriptor;
  // Reverses the packing: 0x17 & 0xE is 6, halved to index 3, which is the repeat mode.
  const uint32_t addressing = (value & kAddressingMask) / kAddressingStep;
  // Three bits can hold indices beyond the table's end, so those fall back to the border mode
  // instead of reading past it.
  const uint8_t wrap = addressing <= kLastAddressingIndex ? kWrapModes[addressing] : kWrapClampToBorder;
  qcl_sampler_encode_descriptor(descriptor, value & kUnitCoordinatesCode, wrap,
                                value & kFilterCodes[static_cast<uint32_t>(qcl_filter::Linear)]);
  return descriptor;
}

qcl_device_sampler* qcl_device_sampler_create(qcl_context_device_state& state,
                                              const qcl_sampler_description& description) {
  auto* sampler = cmem_new<qcl_device_sampler>(state.device_context->opencl->heap);
  if (!sampler) return nullptr;
  qcl_sampler_encode_value(*sampler, description.unit_coordinates, qcl_sampler_addressing_code(description.addressing),
                           qcl_sampler_filter_code(description.filter));
  qcl_sampler_encode_descriptor(sampler->descriptor, description.unit_coordinates,
                                qcl_sampler_wrap_mode(description.addressing),
                                description.filter == qcl_filter::Linear);
  return sampler;
}

void qcl_device_sampler_destroy(qcl_device_sampler* sampler) { cmem_delete(sampler); }

qcl_sampler* qcl_sampler_create(qcl_context& context, const qcl_sampler_description& description, qcl_status& status) {
  auto* sampler = cmem_pool_new<qcl_sampler>(context.opencl().small_objects);
  if (!sampler) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // From here on the object can be given up with qcl_release, which the failure path below depends
  // on.
  qcl_object_init(*sampler, kSamplerOperations, qcl_object_tag::Sampler, &context);
  // Matches the release in destroy_sampler, so it has to happen before any path that drops the
  // sampler.
  qcl_retain(context);
  sampler->description = description;
  sampler->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  // This status survives if no device in the context supports images, and creation then fails with
  // it.
  status = QCL_INVALID_OPERATION;
  for (qcl_device* device : context.device_list()) {
    if (!has_images(*device)) continue;
    // device->index, not the position in the list, selects both the slot and the device state.
    qcl_device_sampler*& slot = sampler->device_samplers[device->index];
    slot = qcl_device_sampler_create(*context.device_states[device->index], description);
    status = slot ? QCL_SUCCESS : QCL_OUT_OF_HOST_MEMORY;
    if (status) break;
  }
  if (status) {
    // Runs destroy_sampler, which frees the device samplers made so far and returns the context
    // reference.
    qcl_release(sampler);
    return nullptr;
  }
  return sampler;
}

qcl_status qcl_sampler_get_info(qcl_sampler& sampler, cl_sampler_info name, size_t size, void* value,
                                size_t* size_ret) {
  const qcl_sampler_description& description = sampler.description;
  switch (name) {
    case CL_SAMPLER_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(sampler.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_SAMPLER_CONTEXT: return qcl_answer(qcl_handle<cl_context>(sampler.context), size, value, size_ret);
    case CL_SAMPLER_NORMALIZED_COORDS: return qcl_answer<cl_bool>(description.unit_coordinates, size, value, size_ret);
    case CL_SAMPLER_ADDRESSING_MODE:
      // Adds the base back, the reverse of qcl_sampler_addressing_index; the filter query does the
      // same with its own base.
      return qcl_answer<cl_addressing_mode>(kAddressingBase + static_cast<uint32_t>(description.addressing), size,
                                            value, size_ret);
    case CL_SAMPLER_FILTER_MODE:
      return qcl_answer<cl_filter_mode>(kFilterBase + static_cast<uint32_t>(description.filter), size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor
