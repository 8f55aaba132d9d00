#pragma once

#include <memory>

#include "simulator/kernel/device_file.h"

namespace quor::sim {

// Throws a Refusal when no display is connected.
std::shared_ptr<DeviceFile> open_framebuffer_device();

}  // namespace quor::sim
