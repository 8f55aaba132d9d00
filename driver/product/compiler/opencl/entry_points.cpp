// The exported entries: each checks its arguments, runs its body in the entry frame and reports.
#include <memory>
#include <new>

#include "compiler/opencl/binary/program_binary.h"
#include "compiler/opencl/build.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/entry.h"
#include "compiler/opencl/kernel.h"
#include "compiler/opencl/kernel_arguments.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/spirv/spirv_input.h"
#include "compiler/opencl/spirv/spirv_load.h"

namespace quor {

clcc_compiler::~clcc_compiler() = default;

// The message is recorded at the end of its statement, before the return. Handing `status` back
// lets a caller log and leave in one return statement.
int32_t clcc_not_built(clcc_compiler& job, const char* what, int32_t status) {
  clcc_diag_error(job.options->diagnostics) << what << " is not supported yet";
  return status;
}

namespace {

constexpr int32_t kVersionWithOptionalUniformity = 200;

// Runs `body`, turning every exception into status 2: the kernel entries have no build log to explain more.
template <typename Body>
int32_t run_unlocked(Body&& body) {
  // No exception may cross the C interface, whatever its type.
  try {
    return body();
  } catch (...) {
    return CLCC_OUT_OF_HOST_MEMORY;
  }
}

}  // namespace

extern "C" {

// The non-throwing form of `new` gives null when memory runs out, which becomes status 2.
int32_t clcc_context_create(clcc_context** context) {
  *context = new (std::nothrow) clcc_context;
  return *context ? CLCC_SUCCESS : CLCC_OUT_OF_HOST_MEMORY;
}

void clcc_context_destroy(clcc_context* context) {
  if (!context) return;
  // The slots are emptied by hand, 1 before 0, while the rest of the context is still alive. Keep
  // this order ahead of the `delete`.
  context->builtins.slots[1].reset();
  context->builtins.slots[0].reset();
  delete context;
}

int32_t clcc_compiler_create(const clcc_device_desc* device, clcc_context* context, clcc_compiler** job) {
  *job = nullptr;
  // The lock is held while the job is constructed, since the constructor receives the shared
  // context.
  std::lock_guard lock(context->lock);
  clcc_target_desc target;
  // The description is checked before anything is allocated. There is no job yet and so no build
  // log, which leaves the status as the only explanation.
  if (!clcc_make_target_desc(*device, target)) return CLCC_INVALID_BUILD_OPTIONS;
  try {
    *job = new clcc_compiler(*context, target);
  } catch (...) {
    // Any exception from the constructor is reported as out of memory, not only a failed
    // allocation.
    return CLCC_OUT_OF_HOST_MEMORY;
  }
  return CLCC_SUCCESS;
}

void clcc_compiler_destroy(clcc_compiler* job) {
  // The mutex belongs to the context, not to the job, so the guard can still release it after the
  // job is deleted. `job` must not be null.
  std::lock_guard lock(job->context.lock);
  delete job;
}

int32_t clcc_compile(clcc_compiler* job, const char* source, const char* options, uint32_t header_count,
                     const char* const* header_texts, const char* const* header_names) {
  return clcc_run_locked(*job, CLCC_COMPILE_PROGRAM_FAILURE, [&]() -> int32_t {
    // Null options become an empty text, here and in the other build entries. The spans only view
    // the caller's arrays, and one count covers both: text i belongs to name i.
    return clcc_compile_job(*job, source, options ? options : "", {header_texts, header_count},
                            {header_names, header_count});
  });
}

int32_t clcc_build(clcc_compiler* job, const char* source, const char* options) {
  return clcc_run_locked(*job, CLCC_BUILD_PROGRAM_FAILURE,
                         [&]() -> int32_t { return clcc_build_job(*job, source, options ? options : ""); });
}

int32_t clcc_build_loaded(clcc_compiler* job, const void*, size_t, const char* options) {
  // The same path as `clcc_build` with a null source: the job's own module is built, so
  // `clcc_load_spirv` must have run before.
  return clcc_run_locked(*job, CLCC_BUILD_PROGRAM_FAILURE,
                         [&]() -> int32_t { return clcc_build_job(*job, nullptr, options ? options : ""); });
}

int32_t clcc_link(clcc_compiler* job, const char* options, uint32_t input_count, clcc_compiler* const* inputs,
                  uint32_t* state) {
  // Only the lock of this job's context is taken. It covers the inputs as well because they must
  // belong to the same context.
  return clcc_run_locked(*job, CLCC_LINK_PROGRAM_FAILURE, [&]() -> int32_t {
    return clcc_link_job(*job, options ? options : "", {inputs, input_count}, state);
  });
}

const char* clcc_get_build_log(clcc_compiler* job) {
  // Moves buffered text into the string before its pointer is taken. As no lock is held, the
  // caller must not let another call work on the job meanwhile.
  job->options->log_stream.flush();
  return job->options->build_log.c_str();
}

int32_t clcc_get_binary(clcc_compiler* job, clcc_binary* binary) {
  *binary = {};
  // The result was cleared first, so an exception leaves size 0 and null data. A status returned
  // by the writer does not prevent the view from being set, so callers check the status before
  // they use it.
  return clcc_run_locked(*job, CLCC_INVALID_BINARY, [&]() -> int32_t {
    int32_t status = clcc_write_program_binary(*job);
    *binary = {job->binary.size(), job->binary.data()};
    return status;
  });
}

int32_t clcc_load_binary(clcc_compiler* job, const void* data, size_t size, uint32_t* state) {
  return clcc_run_locked(*job, CLCC_INVALID_BINARY, [&]() -> int32_t {
    // Null data gives an empty span whatever `size` says, so the reader never gets a null pointer
    // with a length.
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data ? size : 0);
    return clcc_read_program_binary(*job, bytes, state);
  });
}

int32_t clcc_load_builtin_kernels(clcc_compiler* job, const char* names) {
  return clcc_run_locked(*job, CLCC_INVALID_BINARY,
                         [&]() -> int32_t { return clcc_read_builtin_kernels(*job, names ? names : ""); });
}

int32_t clcc_spirv_create(clcc_spirv_module** module, const void* data, size_t size) {
  *module = nullptr;
  return run_unlocked([&]() -> int32_t {
    // The unique pointer owns the copy until validation has passed, so a rejected module or an
    // exception frees it and `*module` stays null.
    auto created = std::make_unique<clcc_spirv_module>();
    const auto* bytes = static_cast<const uint8_t*>(data);
    created->bytes.assign(bytes, bytes + (data ? size : 0));
    // The validator's text ends here: there is no job whose log could take it, and the caller sees
    // only status 18.
    std::string error;
    if (!clcc_spirv_validate(created->bytes, error)) return CLCC_INVALID_VALUE;
    *module = created.release();
    return CLCC_SUCCESS;
  });
}

void clcc_spirv_destroy(clcc_spirv_module* module) { delete module; }

int32_t clcc_load_spirv(clcc_compiler* job, const clcc_spirv_module* module) {
  return clcc_run_locked(*job, CLCC_COMPILE_PROGRAM_FAILURE,
                         [&]() -> int32_t { return clcc_load_spirv_module(*job, *module); });
}

int32_t clcc_get_program_scope_init_data(clcc_compiler* job, uint64_t* size) {
  // `*size` is written only on success and keeps its former value when the computation throws.
  return clcc_run_locked(*job, CLCC_INVALID_PROGRAM, [&]() -> int32_t {
    *size = clcc_psv_init_size(*job);
    return CLCC_SUCCESS;
  });
}

int32_t clcc_get_kernel_names(clcc_compiler* job, clcc_kernel_names* names) {
  // A plain lock is enough, as the body only copies a count and a pointer. The names themselves
  // stay in the job.
  std::lock_guard lock(job->context.lock);
  *names = {job->kernel_names.size(), job->kernel_names.data()};
  return CLCC_SUCCESS;
}

int32_t clcc_create_kernel(clcc_compiler* job, const char* name, clcc_kernel** kernel) {
  *kernel = nullptr;
  return clcc_run_locked(*job, CLCC_INVALID_PROGRAM, [&]() -> int32_t {
    // A kernel that the job already has is served in any state. Otherwise a job that is not an
    // executable gives 34, even for a name that no kernel has; 35 is left to executables.
    if (job->state != CLCC_STATE_EXECUTABLE && !job->kernels.contains(name)) return CLCC_INVALID_PROGRAM_EXECUTABLE;
    return clcc_get_or_create_kernel(*job, name, *kernel);
  });
}

void clcc_get_kernel_arg_info(clcc_compiler* job, const char* name, uint32_t index, clcc_kernel_arg_info* info) {
  std::lock_guard lock(job->context.lock);
  *info = {};
  // Without a module the cleared `info` is the answer: its `valid` is 0.
  if (job->module) clcc_read_kernel_arg_info(*job->module, name, index, *info);
}

uint8_t clcc_get_warp_width(clcc_compiler* job) {
  std::lock_guard lock(job->context.lock);
  // The width is at most 16, so the narrowing loses nothing.
  return static_cast<uint8_t>(job->target.warp_width);
}

bool clcc_requires_uniform_work_groups(const clcc_compiler* job) {
  const clcc_options& options = *job->options;
  // The tests run from strongest to weakest: IL input never requires uniformity, whatever the
  // options say. From version 200 on, uniformity must be asked for; below it, it holds unless the
  // non-uniform option is set. Version 120 with neither option gives true, version 200 with
  // neither gives false.
  if (options.il_input) return false;
  if (options.opencl_c_version >= kVersionWithOptionalUniformity && !options.uniform_work_group_size) return false;
  return !options.non_uniform_work_group_size;
}

int32_t clcc_kernel_get_binary(const clcc_kernel* kernel, clcc_code_buffer* code) {
  // On failure `*code` is left untouched, unlike the launch entries, which clear their record
  // first.
  if (!kernel->default_variant) return CLCC_OUT_OF_HOST_MEMORY;
  *code = kernel->default_variant->code();
  return CLCC_SUCCESS;
}

const char* clcc_kernel_get_attributes(const clcc_kernel* kernel) { return kernel->attributes.c_str(); }

clcc_compiler* clcc_kernel_get_compiler(const clcc_kernel* kernel) { return kernel->owner; }

int32_t clcc_kernel_get_launch(const clcc_kernel* kernel, void*, const clcc_ndrange* ndrange,
                               clcc_launch_record* launch) {
  *launch = {};
  // These bodies run without the lock, but adapting the range may still throw, hence the frame.
  return run_unlocked([&]() -> int32_t {
    const clcc_kernel_variant* variant = kernel->default_variant;
    if (!variant) return CLCC_OUT_OF_HOST_MEMORY;
    *launch = {variant->code(), variant->adapt(*ndrange)};
    return CLCC_SUCCESS;
  });
}

int32_t clcc_kernel_select_launch(const clcc_kernel* kernel, void*, const clcc_ndrange* ndrange,
                                  clcc_launch_record* launch) {
  *launch = {};
  return run_unlocked([&]() -> int32_t {
    // Code and range must come from the same variant, because `adapt` rewrites the range for that
    // variant's code. Taking the code of one and the range of another would launch the wrong
    // shape.
    const clcc_kernel_variant* variant = kernel->select(*ndrange);
    if (!variant) return CLCC_OUT_OF_HOST_MEMORY;
    *launch = {variant->code(), variant->adapt(*ndrange)};
    return CLCC_SUCCESS;
  });
}

}  // extern "C"

}  // namespace quor
