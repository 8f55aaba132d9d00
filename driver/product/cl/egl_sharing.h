// Sharing with EGL: images over EGL images, which OpenCL must acquire before its commands use them and release after,
// and contexts that name a GL context on an EGL display. EGL lies above this runtime, so the library hands it the
// few calls that it needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <CL/cl.h>

#include "cl/status.h"
#include "cmar/event.h"
#include "cobj/surface.h"

namespace quor {

struct cctx_context;
struct qcl_command_queue;
struct qcl_context;
struct qcl_device;
struct qcl_mem_object;

// What EGL answers. Each is given a handle that may be anything, and answers null for one that is not what it should
// be. Unset, every display is unknown.
struct qcl_egl_hooks {
  // The device-wide context of an initialised display.
  cctx_context* (*display_device_context)(void* display) = nullptr;
  // A plane of an EGL image of the display, with a reference.
  RefPtr<cobj_surface> (*image_plane)(void* display, void* image, unsigned plane) = nullptr;
  // The device-wide context of an EGL context of the display, with a reference.
  RefPtr<cctx_context> (*gl_context_device_context)(void* display, void* context) = nullptr;
};
void qcl_set_egl_hooks(const qcl_egl_hooks& hooks);

// What an image over an EGL image holds of it.
struct qcl_egl_interop_record {
  void* display = nullptr;  // The application's handles.
  void* image = nullptr;
  RefPtr<cobj_surface> plane;              // Plane 0 of the EGL image.
  RefPtr<cobj_surface_instance> instance;  // Its instance when the image was made, which the image's pixels are.
  cobj_pixel_format format;                // The instance's.
  cobj_pixel_format cl_format;             // The one that the image's OpenCL format makes.
  RefPtr<cobj_surface> wrapper;            // A surface of this runtime's own over the instance.
  std::mutex mutex;                        // Orders acquisitions and releases.
  std::atomic<bool> acquired = false;      // Read without the mutex before a command runs.
};

// An image over plane 0 of an EGL image of `display`. `flags` hold an access. Null with QCL_INVALID_VALUE (no device
// context for the display, or an image that OpenCL cannot write asked for writing), QCL_INVALID_CONTEXT (the display
// is of another device-wide context), QCL_INVALID_EGL_OBJECT (no such image, several planes or no pixels),
// QCL_IMAGE_FORMAT_NOT_SUPPORTED or QCL_OUT_OF_HOST_MEMORY.
qcl_mem_object* qcl_mem_create_from_egl_image(qcl_context& context, uint64_t flags, void* display, void* image,
                                              qcl_status& status);

void qcl_egl_interop_destroy(qcl_egl_interop_record* interop);

// Host commands that mark the objects acquired or released, in order, once their waits are over. Misuse (a second
// acquisition, a release of what is not held) changes nothing and tells the context's callback.
qcl_status qcl_command_queue_acquire_egl_objects(qcl_command_queue& queue, uint32_t count,
                                                 qcl_mem_object* const* objects, uint32_t wait_count,
                                                 const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_release_egl_objects(qcl_command_queue& queue, uint32_t count,
                                                 qcl_mem_object* const* objects, uint32_t wait_count,
                                                 const cl_event* wait_list, cl_event* event_out);

// Whether a command that uses the object may run now; tells the context's callback when it may not.
bool qcl_egl_object_is_usable(const qcl_mem_object& memory);
// Lets the GPU executor fail kernel launches whose EGL images are not acquired. Once for each device-wide context.
void qcl_egl_install_submit_check(cctx_context& device_context);

// The GL-sharing properties of a new context on a device: QCL_SUCCESS when there are none, else
// QCL_INVALID_GL_SHAREGROUP_REFERENCE (an unknown GL context), QCL_INVALID_OPERATION (a device that does not share
// with GL) or QCL_INVALID_PROPERTY (user synchronisation asked for as well).
qcl_status qcl_context_check_gl_sharing(const cl_context_properties* properties, const qcl_device& device);
// The device-wide context of the GL context that the properties name, with a reference; null without one.
RefPtr<cctx_context> qcl_context_gl_device_context(const cl_context_properties* properties);

}  // namespace quor
