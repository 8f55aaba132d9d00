#pragma once

#include <memory>

#include "simulator/kernel/device_file.h"

namespace quor::sim {

// A new context of the GPU kernel driver.
std::shared_ptr<DeviceFile> open_gpu_device();

}  // namespace quor::sim
