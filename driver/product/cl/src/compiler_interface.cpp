/*
 * Runs one clcc compiler job for each interface object and turns its int32_t results into
 * qcl_status. create() allocates the interface from the device-wide heap and has reset() make the
 * job; the build, compile, link and load methods then work on that job, and link() also reads the
 * jobs of its inputs. Methods that give out a log fetch it from the job after the work, whether or
 * not the work succeeded. The lock covers published state such as the log and the binary type,
 * while the calls on the job run outside it. The counted strings at the top hold texts such as the
 * interface's options.
 */
#include <cstring>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/program.h"
#include "cl/program_scope.h"
#include "cmem/array.h"
#include "cmem/heap.h"
#include "compiler/opencl/clcc.h"

namespace quor {
namespace {

// Every job is made for the compiler's default GPU with 64-bit addresses, whatever the device.
constexpr uint32_t kAddressBits = 64;
constexpr clcc_device_desc kDeviceDescription = {CLCC_DEVICE_KIND_GPU, kAddressBits, CLCC_DEFAULT_PRODUCT};

// Relies on clcc numbering its results as qcl_status does, with zero for success, so the value
// passes through unchanged.
qcl_status status_of(int32_t status) { return static_cast<qcl_status>(status); }

}  // namespace

// ---- Counted texts

qcl_string* qcl_string_new(cctx_context& device_context, std::string_view text) {
  cmem_heap& heap = device_context.opencl->heap;
  auto* string = cmem_new<qcl_string>(heap);
  if (!string) return nullptr;
  // One byte more than the text, for the terminator: "abc" takes 4 bytes and gets length 3. The
  // length is stored apart, so a text with a zero byte inside keeps its full size.
  string->text = static_cast<char*>(cmem_heap_alloc(heap, text.size() + 1, 1));
  if (!string->text) {
    cmem_delete(string);
    return nullptr;
  }
  std::memcpy(string->text, text.data(), text.size());
  string->text[text.size()] = '\0';
  string->length = text.size();
  return string;
}

// The caller must already hold a reference, which is why relaxed order is enough here. Null is
// ignored.
void qcl_string_retain(qcl_string* string) {
  if (string) string->references.fetch_add(1, std::memory_order_relaxed);
}

// The thread that takes the count from 1 to 0 frees the text and then the string. Acquire-release
// order puts the other holders' last accesses before that.
void qcl_string_release(qcl_string* string) {
  if (!string || string->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  cmem_heap_free(string->text);
  cmem_delete(string);
}

// ---- The compiler interface

qcl_compiler_interface::qcl_compiler_interface(cctx_context& device_context) : device_context_(device_context) {}

// Also runs for an interface whose first reset() failed, hence the test for a missing job.
qcl_compiler_interface::~qcl_compiler_interface() {
  qcl_program_scope_release(*this);
  if (job_) clcc_compiler_destroy(job_);
  qcl_string_release(options);
}

qcl_compiler_interface* qcl_compiler_interface::create(cctx_context& device_context) {
  auto* interface = cmem_new<qcl_compiler_interface>(device_context.opencl->heap, device_context);
  if (!interface) return nullptr;
  if (interface->reset()) {
    destroy(interface);
    return nullptr;
  }
  return interface;
}

void qcl_compiler_interface::destroy(qcl_compiler_interface* interface) { cmem_delete(interface); }

// Replaces the job with a new one; create() uses it to make the first.
qcl_status qcl_compiler_interface::reset() {
  {
    // The log is the old job's, and so are the program-scope variables, whose size and values a new build may change.
    std::scoped_lock hold(lock);
    log = nullptr;
    qcl_program_scope_release(*this);
  }
  // The exchange clears job_ before the old job is destroyed, so the destructor cannot destroy it
  // a second time if no new job can be made.
  if (job_) clcc_compiler_destroy(std::exchange(job_, nullptr));
  return status_of(clcc_compiler_create(&kDeviceDescription, device_context_.opencl->compiler, &job_));
}

// A failed query counts as size 0, so callers cannot tell it from a program without such data.
uint64_t qcl_compiler_interface::get_program_scope_size() {
  uint64_t size = 0;
  return clcc_get_program_scope_init_data(job_, &size) ? 0 : size;
}

qcl_status qcl_compiler_interface::get_kernel_names(const char* const*& names, uint32_t& count) {
  clcc_kernel_names list{};
  const qcl_status status = status_of(clcc_get_kernel_names(job_, &list));
  names = list.names;
  count = static_cast<uint32_t>(list.count);
  return status;
}

// The log is fetched on failure too, since that is when its messages matter. It belongs to the job
// and must not be used after reset().
qcl_status qcl_compiler_interface::build(const char* source, const char* build_options, const char*& out_log) {
  const qcl_status status = status_of(clcc_build(job_, source, build_options));
  out_log = clcc_get_build_log(job_);
  return status;
}

qcl_status qcl_compiler_interface::build_il(const clcc_spirv_module* module, const void* il, size_t il_size,
                                            const char* build_options, const char*& out_log) {
  qcl_status status = status_of(clcc_load_spirv(job_, module));
  // Runs only if the module was loaded; otherwise the load's status is returned, with whatever log
  // the job has.
  if (!status) status = status_of(clcc_build_loaded(job_, il, il_size, build_options));
  out_log = clcc_get_build_log(job_);
  return status;
}

qcl_status qcl_compiler_interface::compile(const char* source, const char* compile_options,
                                           const qcl_header_record& headers, const char*& out_log) {
  const qcl_status status =
      status_of(clcc_compile(job_, source, compile_options, headers.count, headers.texts, headers.names));
  out_log = clcc_get_build_log(job_);
  return status;
}

qcl_status qcl_compiler_interface::compile_il(const clcc_spirv_module* module, const char* compile_options,
                                              const char*& out_log) {
  qcl_status status = status_of(clcc_load_spirv(job_, module));
  // No source and no headers: the input is the module that the line before loaded into the job.
  if (!status) status = status_of(clcc_compile(job_, nullptr, compile_options, 0, nullptr, nullptr));
  out_log = clcc_get_build_log(job_);
  return status;
}

qcl_status qcl_compiler_interface::load_binary(const void* binary, size_t size, qcl_binary_type& type) {
  cmem_heap& heap = device_context_.opencl->heap;
  // The copy has a zero byte after the data, which the size given to the compiler leaves out: 100
  // bytes are copied into 101, and 100 is passed.
  auto* copy = static_cast<uint8_t*>(cmem_heap_alloc(heap, size + 1, 1));
  if (!copy) return QCL_OUT_OF_HOST_MEMORY;
  std::memcpy(copy, binary, size);
  copy[size] = 0;
  uint32_t state = CLCC_STATE_NONE;
  const qcl_status status = status_of(clcc_load_binary(job_, copy, size, &state));
  cmem_heap_free(copy);
  // On failure the caller's type keeps its old value.
  if (!status) type = static_cast<qcl_binary_type>(state);
  // The bytes are the application's: a container that cannot be taken back, whichever part of it is at fault (its
  // stored build options too), is no binary.
  if (status && status != QCL_OUT_OF_HOST_MEMORY) return QCL_INVALID_BINARY;
  return status;
}

qcl_status qcl_compiler_interface::load_builtin_kernels(const char* names) {
  const qcl_status status = status_of(clcc_load_builtin_kernels(job_, names));
  if (status) return status;
  // Built-in kernels need no build step, so the interface is marked here as a successfully built
  // executable. A failed load returns earlier and leaves both fields alone.
  std::scoped_lock hold(lock);
  binary_type = qcl_binary_type::Executable;
  this->status.store(qcl_build_status::Success);
  return QCL_SUCCESS;
}

qcl_status qcl_compiler_interface::link(const char* link_options, std::span<qcl_compiler_interface* const> inputs,
                                        const char*& out_log, qcl_binary_type& type) {
  cmem_array<clcc_compiler*> jobs(device_context_.opencl->heap);
  // Reserving room for all inputs first is what lets the push_back results below be ignored.
  if (failed(jobs.reserve(inputs.size()))) return QCL_OUT_OF_HOST_MEMORY;
  for (qcl_compiler_interface* input : inputs) static_cast<void>(jobs.push_back(input->job_));
  uint32_t state = CLCC_STATE_NONE;
  // The output goes into this interface's own job; the inputs lend theirs, in the order given.
  const qcl_status status =
      status_of(clcc_link(job_, link_options, static_cast<uint32_t>(jobs.size()), jobs.data(), &state));
  out_log = clcc_get_build_log(job_);
  type = static_cast<qcl_binary_type>(state);
  return status;
}

qcl_status qcl_compiler_interface::get_binary(const uint8_t*& data, uint64_t& size) {
  // Zeroed so that the outputs have defined values even if the call fails without filling it.
  clcc_binary binary{};
  const qcl_status status = status_of(clcc_get_binary(job_, &binary));
  data = binary.data;
  size = binary.size;
  return status;
}

}  // namespace quor
