// Kernels that enqueue kernels from the device. A launch of a kernel that may enqueue belongs to a family: when its
// command completes, the entries that it committed to the default on-device queue become launches of their own, each a
// family whose parent is the launch's, and the launch's event completes only when the last of its children has.
#pragma once

#include <cstdint>

#include "cl/status.h"
#include "cmar/event.h"

namespace quor {

struct qcl_device_kernel;
struct qcl_event;
struct qcl_kernel_launch;
struct qcl_launch_family;

// Gives the launch its family: `child`, made for an entry, which the launch then owns; else a new one when the kernel
// may enqueue and the device has a default on-device queue. Binds the launch values through which the kernel
// enqueues. QCL_OUT_OF_HOST_MEMORY or QCL_MEM_OBJECT_ALLOCATION_FAILURE.
qcl_status qcl_device_enqueue_begin(qcl_kernel_launch& launch, qcl_device_kernel& device_kernel,
                                    qcl_launch_family* child);
// The launch's command is final with `status`: launches what it enqueued, and takes over completing `event`. Called
// only for a launch with a family, before the launch is destroyed.
void qcl_device_enqueue_end(qcl_kernel_launch& launch, qcl_event& event, EventStatus status);
// A launch that does not run lets go of its family, which fails its parent. Null is ignored.
void qcl_launch_family_abandon(qcl_launch_family* family);

}  // namespace quor
