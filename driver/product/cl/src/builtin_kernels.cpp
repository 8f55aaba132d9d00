// The context's program of the driver's own kernels, which fills run.
#include <mutex>

#include "cl/kernel.h"
#include "cl/program.h"

namespace quor {
namespace {

// Every kernel that the compiler carries for the runtime, in its order.
constexpr const char* kBuiltinKernelNames =
    "fill_buffer_1;fill_buffer_2;fill_buffer_4;fill_buffer_8;fill_buffer_16;fill_buffer_32;fill_buffer_64;"
    "fill_buffer_128;fill_image1d_int4;fill_image1d_uint4;fill_image1d_float4;fill_image1d_buffer_int4;"
    "fill_image1d_buffer_uint4;fill_image1d_buffer_float4;fill_image1d_array_int4;fill_image1d_array_uint4;"
    "fill_image1d_array_float4;fill_image2d_int4;fill_image2d_uint4;fill_image2d_float4;fill_image2d_array_int4;"
    "fill_image2d_array_uint4;fill_image2d_array_float4;fill_image3d_int4;fill_image3d_uint4;fill_image3d_float4";

// The context holds the program, so the program holds no reference on the context.
qcl_program* qcl_program_create_builtin(qcl_context& context, qcl_status& status) {
  qcl_program* program = qcl_program_create(context);
  if (!program) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  program->weak_context = true;
  qcl_release(&context);
  for (qcl_device* device : context.device_list()) {
    program->devices.add(device);
    if (status = program->interface(*device).load_builtin_kernels(kBuiltinKernelNames); status) {
      qcl_release(program);
      return nullptr;
    }
  }
  status = QCL_SUCCESS;
  return program;
}

}  // namespace

qcl_kernel* qcl_context_get_builtin_kernel(qcl_context& context, const char* name, qcl_status& status) {
  qcl_program* program = nullptr;
  {
    std::scoped_lock lock(context.builtin_mutex);
    program = static_cast<qcl_program*>(context.builtin_program.load());
    if (!program) {
      program = qcl_program_create_builtin(context, status);
      if (!program) return nullptr;
      context.builtin_program.store(program);
    }
  }
  return qcl_kernel_create(*program, name, status);
}

}  // namespace quor
