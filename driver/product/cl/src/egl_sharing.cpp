// Images over EGL images, their acquisition, and contexts that share with a GL context.
#include "cl/egl_sharing.h"

#include <CL/cl_egl.h>
#include <CL/cl_gl.h>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/kernel_launch.h"
#include "cl/platform.h"
#include "cl/queue.h"
#include "cmar/executor.h"
#include "cmem/heap.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

// Empty until qcl_set_egl_hooks fills it, so each use tests its pointer first and turns a missing
// hook into an error or a null result. Constant initialization means no start-up code can run
// later and wipe hooks that were already set.
constinit qcl_egl_hooks egl_hooks;

constexpr const char* kAcquiredTwice = "The interop memory object has been acquired more than once";
constexpr const char* kNotAcquired = "The interop memory object is no longer acquired or has never been acquired";

constexpr unsigned kFirstPlane = 0;

bool asks_for_writing(uint64_t flags) { return flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY); }

// The plane whose pixels the image will be, and its current instance.
qcl_status take_plane(void* display, void* image, RefPtr<cobj_surface>& plane,
                      RefPtr<cobj_surface_instance>& instance) {
  // A missing hook and a hook that finds no plane both leave plane null, so they end in the same
  // error.
  plane = egl_hooks.image_plane ? egl_hooks.image_plane(display, image, kFirstPlane) : nullptr;
  if (!plane) return QCL_INVALID_EGL_OBJECT;
  instance = cobj_surface_get_image(*plane);
  if (!instance) return QCL_INVALID_EGL_OBJECT;
  return QCL_SUCCESS;
}

// OpenCL writes neither YUV nor framebuffer-compressed pixels, nor pixels that are not there.
qcl_status check_writable(const cobj_surface_instance& instance) {
  const bool writable = instance.parts[0].size && !cobj_format_is_yuv(instance.format) && !instance.format.is_ofbc();
  return writable ? QCL_SUCCESS : QCL_INVALID_VALUE;
}

// The OpenCL format of a surface format: YUV reads as bytes of RGBA; others by their format code, order and sRGB.
qcl_status qcl_image_format_from_pixel_format(cobj_pixel_format word, qcl_image_format& format) {
  if (cobj_format_is_yuv(word)) {
    format = {ImageChannelOrder::RGBA, ImageChannelType::UnsignedInt8};
    return QCL_SUCCESS;
  }
  // The first row that agrees in format code, order and sRGB wins, so among rows that agree in all
  // three their place in the table decides.
  for (const qcl_image_format_row& row : qcl_image_format_table) {
    const cobj_pixel_format candidate = qcl_image_pixel_format(row);
    if (candidate.index() == word.index() && candidate.get(cobj_pixel_format::kOrder) == word.order() &&
        candidate.get(cobj_pixel_format::kSrgb) == word.get(cobj_pixel_format::kSrgb)) {
      format = {row.order, row.type};
      return QCL_SUCCESS;
    }
  }
  return QCL_IMAGE_FORMAT_NOT_SUPPORTED;
}

// An image of OpenCL is one plane of pixels.
qcl_status check_shape(const cobj_surface_instance& instance) {
  // An instance with two parts is refused here, even for reading, and so is one of zero width or
  // height. That lets describe look at parts[0] alone.
  const bool single_plane = instance.part_count() == 1 && instance.extent.width && instance.extent.height;
  return single_plane ? QCL_SUCCESS : QCL_INVALID_EGL_OBJECT;
}

// The image's shape: rows at the instance's pitch.
qcl_image_descriptor describe(const cobj_surface_instance& instance, qcl_image_format format) {
  const uint64_t element = qcl_image_element_size(format);
  // With a single row the pitch is computed tight and the instance's stride is not consulted: 100
  // pixels of RGBA bytes in one row give 4 * 100 = 400. From two rows on, row_stride is taken as
  // it stands.
  return {.row_pitch = instance.extent.height == 1 ? element * instance.extent.width
                                                   : static_cast<uint64_t>(instance.parts[0].row_stride),
          .slice_pitch = 0,
          .kind = MemKind::Image2d,
          .width = instance.extent.width,
          .height = instance.extent.height};
}

// Null means that the allocation or the wrapper failed. The RefPtr parameters are taken by value,
// so the caller's own references survive the moves below.
qcl_egl_interop_record* make_interop(qcl_context& context, RefPtr<cobj_surface> plane,
                                     RefPtr<cobj_surface_instance> instance, qcl_image_format format) {
  auto* interop = cmem_new<qcl_egl_interop_record>(context.opencl().heap);
  if (!interop) return nullptr;
  interop->format = instance->format;
  if (const qcl_image_format_row* row = qcl_image_format_find(format))
    interop->cl_format = qcl_image_pixel_format(*row);
  // The wrapper has to be made before instance is moved into the record, because it is built from
  // the object that instance points to.
  interop->wrapper = cobj_surface_create_from_instance(*context.device_context, *instance);
  interop->plane = std::move(plane);
  interop->instance = std::move(instance);
  if (!interop->wrapper) {
    cmem_delete(interop);
    return nullptr;
  }
  return interop;
}

qcl_context& context_of(const qcl_mem_object& memory) { return *memory.context; }

// The objects of an acquisition or release, held until it has run.
qcl_status enqueue_transfer(qcl_command_queue& queue, qcl_command_type type, qcl_host_function function, uint32_t count,
                            qcl_mem_object* const* objects, uint32_t wait_count, const cl_event* wait_list,
                            cl_event* event_out) {
  qcl_host_command* command = qcl_host_command_create(*queue.context, function, {}, {}, {});
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  command->objects = cmem_array<qcl_mem_object*>(queue.context->opencl().heap);
  // Room for all objects is reserved first, so the pushes below need no more memory and their
  // status can be dropped. If the reservation fails, no object has been retained yet and
  // destroying the command is the whole clean-up.
  if (failed(command->objects.reserve(count))) {
    qcl_host_command_destroy(command);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  for (uint32_t at = 0; at < count; ++at) {
    // The command holds its own reference for each entry, so an object listed twice is retained
    // twice.
    qcl_retain(*objects[at]);
    static_cast<void>(command->objects.push_back(objects[at]));
  }
  return qcl_command_queue_enqueue_command(queue, type, command, wait_count, wait_list, event_out);
}

// The state changes when the command runs, not when it is enqueued. It is a flag and not a count:
// acquire, acquire, release leaves the object not acquired. A second acquire only sends a message,
// and the command still succeeds.
qcl_status qcl_egl_acquire_run(qcl_host_command& command) {
  for (qcl_mem_object* memory : command.objects) {
    // There is no null test because check_egl_object, in the enqueue entry, lets through only
    // objects that have an interop record.
    qcl_egl_interop_record& interop = *memory->interop;
    std::scoped_lock lock(interop.mutex);
    if (interop.acquired.exchange(true, std::memory_order_acq_rel))
      qcl_context_notify(context_of(*memory), qcl_message_level::Info, kAcquiredTwice);
  }
  return QCL_SUCCESS;
}

// Releasing an object that is not acquired sends a message but is no failure, and the objects
// after it are still handled.
qcl_status qcl_egl_release_run(qcl_host_command& command) {
  for (qcl_mem_object* memory : command.objects) {
    qcl_egl_interop_record& interop = *memory->interop;
    std::scoped_lock lock(interop.mutex);
    if (!interop.acquired.exchange(false, std::memory_order_acq_rel))
      qcl_context_notify(context_of(*memory), qcl_message_level::Info, kNotAcquired);
  }
  return QCL_SUCCESS;
}

// The GPU executor's question before a launch goes out.
EventStatus check_launch(void* resource) {
  // The untyped resource has to be a qcl_kernel_launch. The first object found outside its
  // acquisition ends the loop, so one message is sent even if several objects are in that state.
  const auto& launch = *static_cast<const qcl_kernel_launch*>(resource);
  for (const qcl_mem_object* memory : launch.memory) {
    if (!qcl_egl_object_is_usable(*memory)) return EventStatus::ResourceNotAcquired;
  }
  return EventStatus::Complete;
}

// Both properties are needed. With only one of them the context counts as not sharing with GL.
bool names_gl_context(const cl_context_properties* properties) {
  return qcl_property_find(CL_GL_CONTEXT_KHR, properties, nullptr) &&
         qcl_property_find(CL_EGL_DISPLAY_KHR, properties, nullptr);
}

}  // namespace

// Replaces the whole table, so a hook left null in the argument is switched off.
void qcl_set_egl_hooks(const qcl_egl_hooks& hooks) { egl_hooks = hooks; }

// The checks on display, plane, access, shape and format all come before the interop record is
// allocated, so their early returns have only RefPtrs to let go, which happens by itself. From
// make_interop on, the record must be deleted by hand until the memory object takes it.
qcl_mem_object* qcl_mem_create_from_egl_image(qcl_context& context, uint64_t flags, void* display, void* image,
                                              qcl_status& status) {
  cctx_context* device_context = egl_hooks.display_device_context ? egl_hooks.display_device_context(display) : nullptr;
  if (!device_context) {
    status = QCL_INVALID_VALUE;
    return nullptr;
  }
  // Having some device context is not enough: it must be the very one that the OpenCL context runs
  // on.
  if (device_context != context.device_context.get()) {
    status = QCL_INVALID_CONTEXT;
    return nullptr;
  }
  RefPtr<cobj_surface> plane;
  RefPtr<cobj_surface_instance> instance;
  if (status = take_plane(display, image, plane, instance); status) return nullptr;
  // Only a request to write brings in the stricter test, so a YUV or compressed image is not
  // refused on that ground when it is opened for reading.
  if (asks_for_writing(flags)) {
    if (status = check_writable(*instance); status) return nullptr;
  }
  qcl_image_format format{};
  if (status = check_shape(*instance); status) return nullptr;
  if (status = qcl_image_format_from_pixel_format(instance->format, format); status) return nullptr;
  const qcl_image_descriptor descriptor = describe(*instance, format);

  qcl_egl_interop_record* interop = make_interop(context, plane, instance, format);
  if (!interop) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  qcl_mem_object* memory = qcl_image_create_over_instance(context, flags, format, descriptor, instance, status);
  if (!memory) {
    cmem_delete(interop);
    return nullptr;
  }
  interop->display = display;
  interop->image = image;
  // The memory object now carries the record. This pointer is also what marks it as an EGL object
  // for check_egl_object and qcl_egl_object_is_usable.
  memory->interop = interop;
  return memory;
}

void qcl_egl_interop_destroy(qcl_egl_interop_record* interop) { cmem_delete(interop); }

qcl_status qcl_command_queue_acquire_egl_objects(qcl_command_queue& queue, uint32_t count,
                                                 qcl_mem_object* const* objects, uint32_t wait_count,
                                                 const cl_event* wait_list, cl_event* event_out) {
  return enqueue_transfer(queue, qcl_command_type::AcquireEglObjects, qcl_egl_acquire_run, count, objects, wait_count,
                          wait_list, event_out);
}

qcl_status qcl_command_queue_release_egl_objects(qcl_command_queue& queue, uint32_t count,
                                                 qcl_mem_object* const* objects, uint32_t wait_count,
                                                 const cl_event* wait_list, cl_event* event_out) {
  return enqueue_transfer(queue, qcl_command_type::ReleaseEglObjects, qcl_egl_release_run, count, objects, wait_count,
                          wait_list, event_out);
}

bool qcl_egl_object_is_usable(const qcl_mem_object& memory) {
  // Memory without an interop record needs no acquisition. The flag is read without the record's
  // mutex; the acquire load pairs with the exchanges in the acquire and release commands.
  if (!memory.interop || memory.interop->acquired.load(std::memory_order_acquire)) return true;
  qcl_context_notify(context_of(memory), qcl_message_level::Info, kNotAcquired);
  return false;
}

void qcl_egl_install_submit_check(cctx_context& device_context) {
  cmar_set_api_check(device_context, ApiClient::OpenCl, check_launch);
}

qcl_status qcl_context_check_gl_sharing(const cl_context_properties* properties, const qcl_device& device) {
  if (!names_gl_context(properties)) return QCL_SUCCESS;
  // Naming this property together with a GL context is refused before the GL context itself is
  // looked up.
  if (qcl_property_find(CL_CONTEXT_INTEROP_USER_SYNC, properties, nullptr)) return QCL_INVALID_PROPERTY;
  if (!qcl_context_gl_device_context(properties)) return QCL_INVALID_GL_SHAREGROUP_REFERENCE;
  // The extension's enum value is a bit position in the device's mask; a value of 3 would test 1
  // << 3 = 8.
  const uint64_t egl_image = uint64_t{1} << static_cast<unsigned>(qcl_extension::EglImage);
  return device.extensions & egl_image ? QCL_SUCCESS : QCL_INVALID_OPERATION;
}

// Null stands for three cases: the properties name no GL context, the hook is not installed, or
// the hook found nothing. The check above has ruled out the first before it calls here, so it
// reports the other two as a bad share group.
RefPtr<cctx_context> qcl_context_gl_device_context(const cl_context_properties* properties) {
  if (!names_gl_context(properties) || !egl_hooks.gl_context_device_context) return nullptr;
  auto display = reinterpret_cast<void*>(qcl_property_get(CL_EGL_DISPLAY_KHR, properties));
  auto gl_context = reinterpret_cast<void*>(qcl_property_get(CL_GL_CONTEXT_KHR, properties));
  return egl_hooks.gl_context_device_context(display, gl_context);
}

}  // namespace quor
