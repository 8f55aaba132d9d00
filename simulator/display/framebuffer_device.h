#pragma once

#include <memory>

#include "simulator/kernel/device_file.h"

namespace quor::sim {

// Throws a Refusal when no display is connected.
std::shared_ptr<DeviceFile> open_framebuffer_device();

// Registers, once, the fork handlers of the display, after those of the kernel driver and the GPU. A forked child
// shows the same screen as its parent, as processes share a real one.
void display_handle_fork();

}  // namespace quor::sim
