// The interface of the OpenCL C compiler, which the OpenCL runtime calls and nothing else.
//
// A compiler context (`clcc_context`) is shared by the OpenCL contexts of one device-wide context. A compile job
// (`clcc_compiler`) holds one program's state on one device: options, module, build log, kernels. Every call that works
// on a job holds its context's lock for the whole call, so the calls of one context take turns and those of different
// contexts run in parallel; the calls marked "no lock" below take none. The compiler starts no threads.
//
// A call reports a status of the OpenCL runtime (`clcc_status`). Every message for the user goes to the job's build
// log, which only grows; the runtime fetches it after each build, compile and link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor {

struct clcc_context;
struct clcc_compiler;
struct clcc_kernel;
struct clcc_spirv_module;

// The OpenCL runtime's internal status numbers; the entry points turn them into OpenCL error codes.
enum clcc_status : int32_t {
  CLCC_SUCCESS = 0,
  CLCC_OUT_OF_HOST_MEMORY = 2,
  CLCC_OUT_OF_RESOURCES = 3,  // No module to work on.
  CLCC_BUILD_PROGRAM_FAILURE = 14,
  CLCC_INVALID_VALUE = 18,  // IL that does not parse.
  CLCC_INVALID_BINARY = 31,
  CLCC_INVALID_BUILD_OPTIONS = 32,  // Also an unusable device description.
  CLCC_INVALID_PROGRAM = 33,        // Internal error in kernel creation or program-scope data.
  CLCC_INVALID_PROGRAM_EXECUTABLE = 34,
  CLCC_INVALID_KERNEL_NAME = 35,
  CLCC_INVALID_LINKER_OPTIONS = 57,
  CLCC_LINK_PROGRAM_FAILURE = 58,
  CLCC_INVALID_COMPILER_OPTIONS = 59,
  CLCC_COMPILE_PROGRAM_FAILURE = 60,
};

// What a job holds; also the program's binary type that `clcc_link` and `clcc_load_binary` hand back.
enum clcc_job_state : uint32_t {
  CLCC_STATE_NONE = 0,
  CLCC_STATE_COMPILED_OBJECT = 1,
  CLCC_STATE_LIBRARY = 2,
  CLCC_STATE_EXECUTABLE = 3,
};

inline constexpr uint32_t CLCC_DEVICE_KIND_GPU = 2;  // The only kind the compiler accepts.
inline constexpr uint32_t CLCC_DEFAULT_PRODUCT = 0;  // Stands for the default GPU.

struct clcc_device_desc {
  uint32_t kind;          // CLCC_DEVICE_KIND_GPU
  uint32_t address_bits;  // 32 or 64
  uint32_t gpu_id;        // product << 16 | major << 8 | minor, or CLCC_DEFAULT_PRODUCT
};

struct clcc_kernel_names {
  uint64_t count;
  const char* const* names;  // Owned by the job; valid until its kernels change.
};

struct clcc_binary {
  uint64_t size;
  const uint8_t* data;  // Owned by the job; valid until the next clcc_get_binary or the job's end.
};

// One generated kernel binary, a QBS2 object.
struct clcc_code_buffer {
  uint64_t size;  // In bytes.
  const void* code;
  void* owner;
  void (*release)(void* owner);  // May be null: then the kernel owns the code for as long as it lives.
};
static_assert(sizeof(clcc_code_buffer) == 32);

// The launch shape, shared with the runtime. A local size of 0 means that none was given.
struct clcc_ndrange {
  uint32_t work_dim;
  size_t global_work_size[3];
  size_t local_work_size[3];
  size_t global_work_offset[3];
};

// The code to run and the ND range to run it with.
struct clcc_launch_record {
  clcc_code_buffer code;
  clcc_ndrange ndrange;
};
static_assert(sizeof(clcc_launch_record) == 112);

enum clcc_access_qualifier : uint32_t {
  CLCC_ACCESS_READ_ONLY = 0,
  CLCC_ACCESS_WRITE_ONLY = 1,
  CLCC_ACCESS_READ_WRITE = 2,
  CLCC_ACCESS_NONE = 3,
};

// Bits of clcc_kernel_arg_info::type_qualifier, those of CL_KERNEL_ARG_TYPE_*.
enum clcc_type_qualifier : uint32_t {
  CLCC_TYPE_CONST = 1 << 0,
  CLCC_TYPE_RESTRICT = 1 << 1,
  CLCC_TYPE_VOLATILE = 1 << 2,
  CLCC_TYPE_PIPE = 1 << 3,
};

// One kernel argument. The strings belong to the job's module and live as long as it does.
struct clcc_kernel_arg_info {
  const char* type_name;  // As written in the source.
  uint8_t valid;          // 0 when the module has no such information.
  const char* name;
  uint32_t access;          // clcc_access_qualifier
  uint32_t address_space;   // The front end's number.
  uint32_t type_qualifier;  // clcc_type_qualifier bits
};

extern "C" {

// ---- Contexts and jobs

// No lock. 0, or 2 with `*context` null.
int32_t clcc_context_create(clcc_context** context);
// No lock; null is ignored. No job of the context may be alive.
void clcc_context_destroy(clcc_context* context);

// 0; 2 out of memory; 32 for a kind other than CLCC_DEVICE_KIND_GPU or address bits other than 32 and 64. `*job` is
// null on failure.
int32_t clcc_compiler_create(const clcc_device_desc* device, clcc_context* context, clcc_compiler** job);
void clcc_compiler_destroy(clcc_compiler* job);

// ---- Build, compile and link. Option texts end at their first newline.

// Compiles `source`, or with a null source the module of clcc_load_spirv, into a compiled object. `header_texts` and
// `header_names` hold `header_count` texts each: the names under which the texts can be included.
int32_t clcc_compile(clcc_compiler* job, const char* source, const char* options, uint32_t header_count,
                     const char* const* header_texts, const char* const* header_names);
// Builds an executable from `source`, or with a null source from the compiled object or library that the job holds.
int32_t clcc_build(clcc_compiler* job, const char* source, const char* options);
// Builds an executable from the module of clcc_load_spirv; the IL arguments are not read.
int32_t clcc_build_loaded(clcc_compiler* job, const void* il, size_t il_size, const char* options);
// Links the modules of `inputs`, jobs of the same context, into this job. `*state` receives the job's clcc_job_state.
int32_t clcc_link(clcc_compiler* job, const char* options, uint32_t input_count, clcc_compiler* const* inputs,
                  uint32_t* state);

// No lock. The job's build log, NUL-terminated; valid until the log changes.
const char* clcc_get_build_log(clcc_compiler* job);

// ---- Program binaries

// The program binary container of the job, in `*binary`. 0, 2 or 31.
int32_t clcc_get_binary(clcc_compiler* job, clcc_binary* binary);
// Makes the job from a container of clcc_get_binary, or from LLVM IR for a GPU triple. `state` may be null. 0, 2 or
// 31 for bytes that are not such a binary.
int32_t clcc_load_binary(clcc_compiler* job, const void* data, size_t size, uint32_t* state);
// Imports the named kernels (';' between names) of the driver's built-in kernels as an executable.
int32_t clcc_load_builtin_kernels(clcc_compiler* job, const char* names);

// ---- SPIR-V

// No lock. Checks and keeps a copy of `size` bytes of SPIR-V. 0, 2, or 18 for bytes that are not a usable module.
int32_t clcc_spirv_create(clcc_spirv_module** module, const void* data, size_t size);
// No lock; null is ignored.
void clcc_spirv_destroy(clcc_spirv_module* module);
// Makes the job's module from `module`, for the GPU's triple. 0, 2 or 60.
int32_t clcc_load_spirv(clcc_compiler* job, const clcc_spirv_module* module);

// ---- Kernels

// The size in bytes of the program-scope variables' initial data. 0, 2 or 33.
int32_t clcc_get_program_scope_init_data(clcc_compiler* job, uint64_t* size);
// Always 0.
int32_t clcc_get_kernel_names(clcc_compiler* job, clcc_kernel_names* names);
// The kernel of `name`, its code generated on the first request; the job owns it. 0; 2; 34 when its code cannot be
// generated or the job holds no executable; 35 for an unknown name.
int32_t clcc_create_kernel(clcc_compiler* job, const char* name, clcc_kernel** kernel);
// Fills `*info`; `info->valid` is 0 when the job has no such argument information.
void clcc_get_kernel_arg_info(clcc_compiler* job, const char* name, uint32_t index, clcc_kernel_arg_info* info);
// The lanes of a warp: 4, 8 or 16; also the sub-group size.
uint8_t clcc_get_warp_width(clcc_compiler* job);
// No lock. Whether a launch's global size must be a multiple of its local size; when it need not, the runtime may
// choose among the kernels' variants.
bool clcc_requires_uniform_work_groups(const clcc_compiler* job);

// The kernel calls take no lock: a kernel does not change once clcc_create_kernel returned it.

// The default variant's code; the kernel keeps owning it. 0, or 2 for a kernel without code.
int32_t clcc_kernel_get_binary(const clcc_kernel* kernel, clcc_code_buffer* code);
// The CL_KERNEL_ATTRIBUTES text.
const char* clcc_kernel_get_attributes(const clcc_kernel* kernel);
clcc_compiler* clcc_kernel_get_compiler(const clcc_kernel* kernel);
// The default variant's code and its rewrite of `ndrange`. `argument` is the runtime's, passed on. 0 or 2.
int32_t clcc_kernel_get_launch(const clcc_kernel* kernel, void* argument, const clcc_ndrange* ndrange,
                               clcc_launch_record* launch);
// The first variant whose launch constraints `ndrange` meets, or the default one when none does or a global offset
// is not 0, with its rewrite of `ndrange`. 0 or 2.
int32_t clcc_kernel_select_launch(const clcc_kernel* kernel, void* argument, const clcc_ndrange* ndrange,
                                  clcc_launch_record* launch);

}  // extern "C"

}  // namespace quor
