// Programs: what the application hands to the OpenCL C compiler, and through one compiler interface per device, what
// building it gave there.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include <CL/cl.h>

#include "cl/context.h"
#include "cl/kernel_binary.h"
#include "cl/object.h"
#include "cl/status.h"
#include "cutils/mutex.h"

namespace quor {

struct cctx_context;
struct clcc_compiler;
struct clcc_context;
struct clcc_spirv_module;
struct qcl_kernel;
struct qcl_mem_object;

// A counted copy of a text, on the host heap of a device-wide context.
struct qcl_string {
  std::atomic<int32_t> references{1};
  uint64_t length = 0;
  char* text = nullptr;  // With its terminating zero.
};
// Null when memory ran out.
qcl_string* qcl_string_new(cctx_context& device_context, std::string_view text);
void qcl_string_retain(qcl_string* string);
void qcl_string_release(qcl_string* string);

// Devices without repeats, at most a context's.
struct qcl_device_set {
  uint64_t count = 0;
  std::array<qcl_device*, kMaxDevices> devices{};

  bool contains(const qcl_device* device) const;
  // False when the device was in the set already.
  bool add(qcl_device* device);
  void remove(const qcl_device* device);
  std::span<qcl_device* const> list() const { return {devices.data(), count}; }
};

// The build status of a program on a device, and what CL_PROGRAM_BUILD_STATUS reports: its negation.
enum class qcl_build_status : uint32_t { Success = 0, None = 1, Error = 2, InProgress = 3 };
enum class qcl_binary_type : uint32_t { None = 0, CompiledObject = 1, Library = 2, Executable = 3, Intermediate = 4 };

// The headers of a compile: texts and the names under which they are included.
struct qcl_header_record {
  uint32_t count = 0;
  const char* const* texts = nullptr;
  const char* const* names = nullptr;
};

// The buffer of a program's program-scope variables on one device, and the symbol through which kernels name it.
struct qcl_program_scope {
  qcl_mem_object* buffer = nullptr;  // Internal; owned.
  qcl_external_symbol symbol{};
  bool pending = false;  // Made, and no kernel has brought its initial values yet.
};

// The only road to the compiler, and where a program's state on one device lives. Each call runs one compiler call
// on the current job; a build, compile or link starts from a new job (`reset`).
class qcl_compiler_interface {
 public:
  // Null when memory ran out or the job could not be made.
  static qcl_compiler_interface* create(cctx_context& device_context);
  static void destroy(qcl_compiler_interface* interface);

  qcl_status reset();
  uint64_t get_program_scope_size();
  qcl_status get_kernel_names(const char* const*& names, uint32_t& count);
  qcl_status build(const char* source, const char* options, const char*& log);
  qcl_status build_il(const clcc_spirv_module* module, const void* il, size_t il_size, const char* options,
                      const char*& log);
  qcl_status compile(const char* source, const char* options, const qcl_header_record& headers, const char*& log);
  qcl_status compile_il(const clcc_spirv_module* module, const char* options, const char*& log);
  // The bytes are copied with a terminating zero first: the compiler may read the byte after the last.
  qcl_status load_binary(const void* binary, size_t size, qcl_binary_type& type);
  qcl_status link(const char* options, std::span<qcl_compiler_interface* const> inputs, const char*& log,
                  qcl_binary_type& type);
  qcl_status get_binary(const uint8_t*& data, uint64_t& size);
  // The driver's own kernels of `names`, ';' between them, as an executable.
  qcl_status load_builtin_kernels(const char* names);

  clcc_compiler* job() const { return job_; }

  // For `create` and `destroy`, which own the memory.
  explicit qcl_compiler_interface(cctx_context& device_context);
  ~qcl_compiler_interface();

  std::atomic<qcl_build_status> status{qcl_build_status::None};
  cutils_mutex lock;  // Guards the three below.
  qcl_string* options = nullptr;
  const char* log = nullptr;  // The current job's.
  qcl_binary_type binary_type = qcl_binary_type::None;
  qcl_program_scope program_scope;  // Under `lock`; dropped by `reset`, so that a new build brings its own.

 private:
  cctx_context& device_context_;
  clcc_compiler* job_ = nullptr;
};

struct qcl_program : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Program;

  char* source = nullptr;  // With its terminating zero.
  uint64_t source_length = 0;
  uint8_t* il = nullptr;
  uint64_t il_length = 0;
  clcc_spirv_module* il_module = nullptr;
  qcl_device_set devices;
  std::array<qcl_compiler_interface*, kMaxDevices> interfaces{};
  cutils_mutex mutex;  // Guards `building`.
  qcl_device_set building;
  std::atomic<int32_t> attached_kernels{0};
  std::atomic<uint32_t> launch_families{0};  // Of kernels that may enqueue on the device, or were enqueued there.
  bool weak_context = false;                 // Holds no reference on its context.

  qcl_compiler_interface& interface(const qcl_device& device) const { return *interfaces[device.index]; }
};

// The common construction: a compiler interface for each device of the context, and an empty device set.
qcl_program* qcl_program_create(qcl_context& context);
qcl_program* qcl_program_create_from_source(qcl_context& context, std::span<const char* const> strings,
                                            const size_t* lengths, qcl_status& status);
// `binary_status`, when given, receives the status of each binary.
qcl_program* qcl_program_create_from_binary(qcl_context& context, std::span<qcl_device* const> devices,
                                            const size_t* lengths, const unsigned char* const* binaries,
                                            cl_int* binary_status, qcl_status& status);
qcl_program* qcl_program_create_from_il(qcl_context& context, const void* il, size_t length, qcl_status& status);
qcl_status qcl_program_get_info(qcl_program& program, cl_program_info name, size_t size, void* value, size_t* size_ret);

// The program of the driver's fill kernels in a context, made on first need; it holds no reference on its context,
// which holds it. A kernel of it by name, with one reference.
qcl_kernel* qcl_context_get_builtin_kernel(qcl_context& context, const char* name, qcl_status& status);

// ---- Build, compile and link, synchronously on the calling thread

using qcl_program_notify = void(CL_CALLBACK*)(cl_program program, void* user_data);

qcl_status qcl_program_build(qcl_program& program, const qcl_device_set& devices, const char* options,
                             qcl_program_notify notify, void* user_data);
qcl_status qcl_program_compile(qcl_program& program, const qcl_device_set& devices, const char* options,
                               std::span<qcl_program* const> headers, const char* const* header_names,
                               qcl_program_notify notify, void* user_data);
// A program may come back with a failing status, holding the log of the link.
qcl_program* qcl_program_link(qcl_context& context, const qcl_device_set& devices, const char* options,
                              std::span<qcl_program* const> inputs, qcl_program_notify notify, void* user_data,
                              qcl_status& status);
qcl_status qcl_program_get_build_info(qcl_program& program, qcl_device& device, cl_program_build_info name, size_t size,
                                      void* value, size_t* size_ret);

}  // namespace quor
