// Samplers: the three properties of an OpenCL sampler, and what kernels read of it on each device.
#pragma once

#include <array>
#include <cstdint>

#include <CL/cl.h>

#include "cl/context.h"
#include "cl/object.h"
#include "cl/status.h"

namespace quor {

struct qcl_context_device_state;

// Indices of the API's values, which count up from a base.
enum class qcl_addressing : uint32_t { None = 0, ClampToEdge = 1, Clamp = 2, Repeat = 3, MirroredRepeat = 4 };
enum class qcl_filter : uint32_t { Nearest = 0, Linear = 1 };
inline constexpr uint32_t kAddressingBase = CL_ADDRESS_NONE;
inline constexpr uint32_t kFilterBase = CL_FILTER_NEAREST;
inline constexpr uint32_t kLastAddressingIndex = static_cast<uint32_t>(qcl_addressing::MirroredRepeat);
inline constexpr uint32_t kLastFilterIndex = static_cast<uint32_t>(qcl_filter::Linear);

struct qcl_sampler_description {
  bool unit_coordinates = true;  // Coordinates from 0 to 1, not texels.
  qcl_addressing addressing = qcl_addressing::Clamp;
  qcl_filter filter = qcl_filter::Nearest;
};

// Repeating needs coordinates from 0 to 1.
bool qcl_sampler_description_is_valid(const qcl_sampler_description& description);

// The API value less its base; `invalid` is set when the value is none of the kind's.
uint32_t qcl_sampler_addressing_index(uint64_t value, bool& invalid);
uint32_t qcl_sampler_filter_index(uint64_t value, bool& invalid);

// The GPU's sampler descriptor, which kernels read.
struct qcl_sampler_descriptor {
  std::array<uint8_t, 32> bytes{};
};
static_assert(sizeof(qcl_sampler_descriptor) == 32);

// The sampler of one device: the OpenCL C value of the sampler, then its descriptor.
struct qcl_device_sampler {
  uint32_t value = 0;
  qcl_sampler_descriptor descriptor;
};

// The OpenCL C value: the CLK_* codes of the three properties.
uint32_t qcl_sampler_encode_value(qcl_device_sampler& sampler, bool unit_coordinates, uint32_t addressing_code,
                                  uint32_t filter_code);
// The descriptor of a wrap mode of the GPU.
void qcl_sampler_encode_descriptor(qcl_sampler_descriptor& descriptor, bool unit_coordinates, uint8_t wrap_mode,
                                   bool linear);

// The descriptor of a sampler that a kernel's source declares, from its OpenCL C value.
qcl_sampler_descriptor qcl_sampler_descriptor_of_value(uint32_t value);

// The CLK_* codes and the GPU's wrap mode of a description.
uint32_t qcl_sampler_addressing_code(qcl_addressing addressing);
uint32_t qcl_sampler_filter_code(qcl_filter filter);
uint8_t qcl_sampler_wrap_mode(qcl_addressing addressing);

// A device sampler from the heap of the context's device-wide context; null when memory ran out.
qcl_device_sampler* qcl_device_sampler_create(qcl_context_device_state& state,
                                              const qcl_sampler_description& description);
void qcl_device_sampler_destroy(qcl_device_sampler* sampler);

struct qcl_sampler : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Sampler;

  qcl_sampler_description description;
  std::array<qcl_device_sampler*, kMaxDevices> device_samplers{};
  // No other sampler of the process has had it: what tells samplers apart once they have gone.
  uint64_t serial = 0;
};

// Holds a reference on the context. Null with QCL_OUT_OF_HOST_MEMORY, or QCL_INVALID_OPERATION when no device of the
// context takes images.
qcl_sampler* qcl_sampler_create(qcl_context& context, const qcl_sampler_description& description, qcl_status& status);
qcl_status qcl_sampler_get_info(qcl_sampler& sampler, cl_sampler_info name, size_t size, void* value, size_t* size_ret);

}  // namespace quor
