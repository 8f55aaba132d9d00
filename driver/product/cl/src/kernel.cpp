/*
 * Makes kernels from built programs, keeps their arguments, and picks the code for each launch.
 * Creation loads the code on each built device, checks that the devices agree on the arguments,
 * and lays out a host copy of the plain values. Setting a value, local, sampler or image argument
 * writes it into the payload of each device, while buffers, pipes and SVM pointers are just
 * recorded and bound at launch. When the compiler selects other code for a launch, that code
 * becomes a variant in a list that grows without a lock, and the recorded arguments are replayed
 * into it. qcl_kernel_set_arg does not repeat the checks of qcl_kernel_check_arg, so an
 * application's arguments must pass those first.
 */
#include "cl/kernel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cl/device_state.h"
#include "cl/image.h"
#include "cl/info.h"
#include "cl/memory.h"
#include "cl/program.h"
#include "cl/program_scope.h"
#include "cl/sampler.h"
#include "cmem/heap.h"
#include "compiler/opencl/clcc.h"
#include "cutils/scope_guard.h"

namespace quor {

// Kernels are allocated from the context's pool of large objects, whose slots have this fixed
// size.
static_assert(sizeof(qcl_kernel) <= kOpenClLargeObjectSize);

namespace {

constexpr uint32_t kLocalMemoryUnit = 128;
// Local sizes are kept in 32 bits. Sums are made in 64 bits and compared with this limit before
// they are narrowed.
constexpr uint64_t kMaxLocalBytes = UINT32_MAX;

void destroy_kernel(qcl_object_header& object);
constexpr qcl_object_operations kKernelOperations = {destroy_kernel};

// Also serves as the undo of a device kernel that is only partly made, so it may meet one without
// a binary or a started pool. The compiler's kernel is left alone, because a variant shares it
// with its base.
void destroy_device_kernel(qcl_device_kernel* kernel) {
  if (!kernel) return;
  for (qcl_kernel_variant* variant = kernel->variants.load(std::memory_order_acquire); variant;) {
    // Read before the node is deleted, as the link lies inside the node.
    qcl_kernel_variant* next = variant->next.load(std::memory_order_acquire);
    // Variants are appended to the list of the base and not to one another, so this recursion goes
    // one level deep.
    destroy_device_kernel(variant->kernel);
    cmem_delete(variant);
    variant = next;
  }
  // The pool was set up from the binary and the layout, so it ends before the binary is released.
  qcl_dispatch_pool_term(kernel->pool);
  qcl_binary_release(kernel->binary);
  cmem_delete(kernel);
}

void destroy_kernel(qcl_object_header& object) {
  auto& kernel = static_cast<qcl_kernel&>(object);
  for (qcl_device_kernel*& device_kernel : kernel.device_kernels)
    destroy_device_kernel(std::exchange(device_kernel, nullptr));
  // The arrays and the name come from the context's heap, so they are given back while the kernel
  // still holds its reference to the context.
  kernel.arguments = {};
  kernel.values = {};
  kernel.svm_pointers = {};
  cmem_heap_free(kernel.name);
  // Copied out because the kernel's memory is gone by the time the context is released, which must
  // come last: the pool that takes the kernel back belongs to the context.
  qcl_context* context = kernel.context;
  if (kernel.program) {
    // Counted down before the release, since that release may be the one that destroys the
    // program.
    kernel.program->attached_kernels.fetch_sub(1, std::memory_order_acq_rel);
    qcl_release(kernel.program);
  }
  kernel.tag = qcl_object_tag::Destroyed;
  cmem_pool_delete(&kernel);
  qcl_release(context);
}

// Loads the kernel's code on one device and gives it its first payload.
// A device kernel over `code`, which the compiler's kernel owns, without its payloads yet. Under the interface's lock.
qcl_status load_device_kernel(qcl_context& context, qcl_compiler_interface& interface, const clcc_code_buffer& code,
                              qcl_device_kernel& device_kernel) {
  // The address of the code is also the identity of this device kernel: the search for a variant
  // compares it with the code the compiler selects.
  device_kernel.code = code.code;
  // The program-scope variables must have their place first, because loading the binary resolves
  // its symbols against them. Their initialisation below in turn needs the loaded binary.
  if (qcl_status status = qcl_program_scope_prepare(interface, context)) return status;
  std::span bytes(static_cast<const uint8_t*>(code.code), code.size);
  if (qcl_status status =
          qcl_binary_load(*context.device_context, bytes, qcl_program_scope_symbols(interface), device_kernel.binary))
    return status;
  qcl_program_scope_initialise(interface, *device_kernel.binary);
  return QCL_SUCCESS;
}

// The sizes and the first payload of a loaded device kernel.
qcl_status finish_device_kernel(qcl_device_kernel& device_kernel, qcl_device& device) {
  const qcl_binary& binary = *device_kernel.binary;
  // One entry for each argument and not just for local pointers, so that the argument index can be
  // used directly.
  if (failed(device_kernel.local_sizes.resize(binary.arguments.size()))) return QCL_OUT_OF_HOST_MEMORY;
  // A static part of 200 bytes becomes 256 here, so the first local pointer after it starts on a
  // unit boundary.
  uint64_t static_local = align_up<uint64_t>(binary.local_size, kLocalMemoryUnit);
  if (static_local > kMaxLocalBytes) return QCL_FAILURE;
  device_kernel.static_local_size = static_cast<uint32_t>(static_local);
  // Without local pointer arguments this is the final size; lay_out_locals adds the others.
  device_kernel.local_size = device_kernel.static_local_size;
  device_kernel.max_work_group_size = qcl_device_max_work_group_size(device);
  if (qcl_status status = qcl_payload_layout_init(device_kernel.layout, binary)) return status;
  return qcl_dispatch_pool_init(device_kernel.pool, *device_kernel.state, binary, device_kernel.layout);
}

// Makes an empty device kernel tied to its device state and compiler interface. The arrays are
// given the context's heap now, so that later steps can resize them.
qcl_device_kernel* new_device_kernel(qcl_context& context, qcl_device& device, qcl_compiler_interface& interface) {
  auto* device_kernel = cmem_new<qcl_device_kernel>(context.opencl().heap);
  if (!device_kernel) return nullptr;
  device_kernel->state = context.device_states[device.index];
  device_kernel->interface = &interface;
  device_kernel->layout.block_offsets = cmem_array<uint32_t>(context.opencl().heap);
  device_kernel->local_sizes = cmem_array<uint32_t>(context.opencl().heap);
  return device_kernel;
}

// Loads the kernel's code on one device and gives it its first payload.
qcl_status qcl_device_kernel_create(qcl_kernel& kernel, qcl_device& device, qcl_device_kernel*& out) {
  // Works in two phases: compiling and loading under the interface's lock, then sizes and payloads
  // without it. `out` is written at the very end, so after a failure the kernel's slot for this
  // device is still null.
  qcl_context& context = *kernel.context;
  qcl_compiler_interface& interface = kernel.program->interface(device);
  qcl_device_kernel* device_kernel = new_device_kernel(context, device, interface);
  if (!device_kernel) return QCL_OUT_OF_HOST_MEMORY;
  ScopeGuard undo([&] { destroy_device_kernel(device_kernel); });
  {
    // Kernels of the same program on this device share one compiler job and its program-scope
    // state, so threads that create kernels must take turns.
    std::scoped_lock lock(interface.lock);
    clcc_code_buffer code{};
    const int32_t status = clcc_create_kernel(interface.job(), kernel.name, &device_kernel->compiler_kernel);
    // Making the kernel may have added to the job's log, which then moves: the program's log is read again.
    if (interface.log) interface.log = clcc_get_build_log(interface.job());
    if (status) return static_cast<qcl_status>(status);
    if (clcc_kernel_get_binary(device_kernel->compiler_kernel, &code)) return QCL_OUT_OF_HOST_MEMORY;
    device_kernel->attributes = clcc_kernel_get_attributes(device_kernel->compiler_kernel);
    if (qcl_status status = load_device_kernel(context, interface, code, *device_kernel)) return status;
  }
  if (qcl_status status = finish_device_kernel(*device_kernel, device)) return status;
  undo.dismiss();
  out = device_kernel;
  return QCL_SUCCESS;
}

// A variant of `base` over other code of its compiler kernel; it takes the same arguments.
qcl_status create_variant(qcl_kernel& kernel, qcl_device& device, qcl_device_kernel& base, const clcc_code_buffer& code,
                          qcl_device_kernel*& out) {
  // Goes through the same two phases as qcl_device_kernel_create, but the compiler's kernel
  // already exists and is borrowed from the base.
  qcl_context& context = *kernel.context;
  qcl_device_kernel* variant = new_device_kernel(context, device, *base.interface);
  if (!variant) return QCL_OUT_OF_HOST_MEMORY;
  ScopeGuard undo([&] { destroy_device_kernel(variant); });
  variant->compiler_kernel = base.compiler_kernel;
  variant->attributes = base.attributes;
  {
    std::scoped_lock lock(base.interface->lock);
    if (qcl_status status = load_device_kernel(context, *base.interface, code, *variant)) return status;
  }
  const auto& mine = variant->binary->arguments;
  const auto& theirs = base.binary->arguments;
  // The argument values are later copied from the kernel's record by index and with the kernel's
  // sizes, so code whose arguments differ in number, kind or size cannot be used.
  if (mine.size() != theirs.size()) return QCL_INVALID_PROGRAM_EXECUTABLE;
  for (size_t at = 0; at < mine.size(); ++at)
    if (mine[at].kind != theirs[at].kind || mine[at].size != theirs[at].size) return QCL_INVALID_PROGRAM_EXECUTABLE;
  if (qcl_status status = finish_device_kernel(*variant, device)) return status;
  undo.dismiss();
  out = variant;
  return QCL_SUCCESS;
}

// The variant of `base` over `code`, appended to its list when it is new. Two launches that make the same variant at
// once keep the first to be appended.
qcl_status qcl_kernel_variant_get(qcl_kernel& kernel, qcl_device& device, qcl_device_kernel& base,
                                  const clcc_code_buffer& code, qcl_device_kernel*& out) {
  // Points at the link where the last search stopped. Nodes are appended and stay until the base
  // is destroyed, so a later search can go on from here instead of starting again at the head.
  std::atomic<qcl_kernel_variant*>* link = &base.variants;
  auto search = [&]() -> qcl_device_kernel* {
    for (qcl_kernel_variant* at = link->load(std::memory_order_acquire); at;
         at = link->load(std::memory_order_acquire)) {
      // The compiler's code address decides, not the contents: the same address means the same
      // variant.
      if (at->kernel->code == code.code) return at->kernel;
      link = &at->next;
    }
    return nullptr;
  };
  if ((out = search())) return QCL_SUCCESS;
  qcl_device_kernel* made = nullptr;
  // The slow work happens before anything is published, so other launches never find a variant
  // that is half made.
  if (qcl_status status = create_variant(kernel, device, base, code, made)) return status;
  auto* node = cmem_new<qcl_kernel_variant>(kernel.context->opencl().heap);
  if (!node) {
    destroy_device_kernel(made);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  node->kernel = made;
  for (;;) {
    qcl_kernel_variant* expected = nullptr;
    // Succeeds only while the link is still the end of the list. The release half of the ordering
    // makes the finished variant visible to the acquiring loads in the search.
    if (link->compare_exchange_strong(expected, node, std::memory_order_acq_rel)) {
      out = made;
      return QCL_SUCCESS;
    }
    // Another launch appended first. The search covers just the new nodes: if one has the same
    // code, it wins and this one is thrown away; if not, `link` is now the new end and the append
    // is tried again.
    if ((out = search())) {
      destroy_device_kernel(made);
      cmem_delete(node);
      return QCL_SUCCESS;
    }
  }
}

// Every device kernel must take the same arguments.
qcl_status qcl_kernel_build_args(qcl_kernel& kernel) {
  // The first device's arguments are the reference for the others. The caller has refused an empty
  // device set, so this is not null after the loop.
  const qcl_device_kernel* first = nullptr;
  for (qcl_device* device : kernel.devices.list()) {
    const qcl_device_kernel* other = kernel.device_kernel(*device);
    if (!first) {
      first = other;
      continue;
    }
    const auto& a = first->binary->arguments;
    const auto& b = other->binary->arguments;
    // The kernel has a single argument list for all its devices, which works only if count, kind,
    // access and size agree. qcl_kernel_create_all relies on this particular status to leave such
    // a kernel out.
    if (a.size() != b.size()) return QCL_INVALID_KERNEL_DEFINITION;
    for (size_t at = 0; at < a.size(); ++at)
      if (a[at].kind != b[at].kind || a[at].access != b[at].access || a[at].size != b[at].size)
        return QCL_INVALID_KERNEL_DEFINITION;
  }
  const auto& arguments = first->binary->arguments;
  if (failed(kernel.arguments.resize(arguments.size()))) return QCL_OUT_OF_HOST_MEMORY;
  // Values are packed without padding, since they are copied as bytes: sizes 4, 16 and 8 get
  // offsets 0, 4 and 20, and 28 bytes in all.
  uint64_t value_bytes = 0;
  for (size_t at = 0; at < arguments.size(); ++at) {
    qcl_kernel_arg& argument = kernel.arguments[at];
    argument.kind = arguments[at].kind;
    argument.access = arguments[at].access;
    // Other kinds take no room in the host copy of the values.
    if (argument.kind != qcl_arg_kind::Value) continue;
    argument.size = arguments[at].size;
    argument.value_offset = static_cast<uint32_t>(value_bytes);
    value_bytes += argument.size;
  }
  // The last offset cannot exceed the total, so this one check also covers the offsets narrowed in
  // the loop.
  if (value_bytes > UINT32_MAX || failed(kernel.values.resize(value_bytes))) return QCL_OUT_OF_HOST_MEMORY;
  return QCL_SUCCESS;
}

// The devices on which the program is built and not building.
qcl_device_set built_devices(qcl_program& program) {
  qcl_device_set devices;
  // Keeps the set of building devices still while it is read against the program's device list.
  std::scoped_lock lock(program.mutex);
  if (program.building.count)
    qcl_context_notify(*program.context, qcl_message_level::Warning,
                       "Kernel being created while some devices are still building");
  for (qcl_device* device : program.devices.list()) {
    // A device that is building is left out even if its status is still a success.
    if (program.building.contains(device)) continue;
    if (program.interface(*device).status.load() != qcl_build_status::Success) continue;
    // Compiled objects and libraries can also have a successful status, but kernels are made from
    // executables only.
    if (program.interface(*device).binary_type != qcl_binary_type::Executable) continue;
    devices.add(device);
  }
  return devices;
}

void set_value_arg(qcl_kernel& kernel, uint32_t index, std::span<const uint8_t> bytes) {
  // The host copy stays with the kernel so that qcl_kernel_copy_arguments can fill in a variant
  // that is made later. The span must have exactly the argument's size, or it would run into the
  // next packed value.
  std::copy(bytes.begin(), bytes.end(), kernel.values.data() + kernel.arguments[index].value_offset);
  for (qcl_device* device : kernel.devices.list()) {
    qcl_device_kernel& device_kernel = *kernel.device_kernel(*device);
    // The symbol is taken from each device's own binary, as the place of an argument in the
    // payload belongs to that binary.
    qcl_dispatch_write_value(device_kernel.pool, device_kernel.binary->arguments[index].symbol, bytes);
  }
}

// Local pointers get offsets in the work group's memory after its static part, each on 128 bytes.
qcl_status lay_out_locals(const qcl_kernel& kernel, qcl_device_kernel& device_kernel) {
  // With a static part of 128 bytes and local arguments of 100 and 300 bytes, the offsets are 128
  // and 256, and the total is 256 + 384 = 640.
  uint64_t offset = device_kernel.static_local_size;
  for (size_t at = 0; at < kernel.arguments.size(); ++at) {
    if (kernel.arguments[at].kind != qcl_arg_kind::Local) continue;
    const uint64_t address = offset;
    uint8_t bytes[sizeof address];
    std::memcpy(bytes, &address, sizeof bytes);
    // To the kernel's code a local pointer argument is simply this 64-bit offset, so it is written
    // like a plain value.
    qcl_dispatch_write_value(device_kernel.pool, device_kernel.binary->arguments[at].symbol, bytes);
    offset += align_up<uint64_t>(device_kernel.local_sizes[at], kLocalMemoryUnit);
  }
  // The sum is still in 64 bits here, so a total over the limit is seen before it is narrowed.
  if (offset > kMaxLocalBytes) return QCL_FAILURE;
  device_kernel.local_size = static_cast<uint32_t>(offset);
  return QCL_SUCCESS;
}

// A new size moves the local arguments that follow it, so the whole layout is written again on
// each device rather than one offset.
qcl_status set_local_arg(qcl_kernel& kernel, uint32_t index, uint64_t size) {
  // Must come before the narrowing cast below.
  if (size > kMaxLocalBytes) return QCL_FAILURE;
  for (qcl_device* device : kernel.devices.list()) {
    qcl_device_kernel& device_kernel = *kernel.device_kernel(*device);
    device_kernel.local_sizes[index] = static_cast<uint32_t>(size);
    if (qcl_status status = lay_out_locals(kernel, device_kernel)) return status;
  }
  return QCL_SUCCESS;
}

// A pointer must be aligned for what the argument points at.
bool check_svm_alignment(const qcl_device_kernel& kernel, uint32_t index, const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer) % kernel.binary->arguments[index].alignment == 0;
}

// The memory kind of each image argument kind.
constexpr std::pair<qcl_arg_kind, MemKind> kImageKinds[] = {
    {qcl_arg_kind::Image1d, MemKind::Image1d},
    {qcl_arg_kind::Image1dArray, MemKind::Image1dArray},
    {qcl_arg_kind::Image1dBuffer, MemKind::Image1dBuffer},
    {qcl_arg_kind::Image2d, MemKind::Image2d},
    {qcl_arg_kind::Image2dArray, MemKind::Image2dArray},
    {qcl_arg_kind::Image3d, MemKind::Image3d},
};

// For a kind that is not an image the result is empty, and an empty optional is unequal to every
// memory kind, so check_image_arg then refuses the object.
std::optional<MemKind> image_kind_of(qcl_arg_kind kind) {
  for (auto [argument, memory] : kImageKinds)
    if (argument == kind) return memory;
  return std::nullopt;
}

// Reached for global, constant and pipe arguments; images are matched through image_kind_of
// instead.
bool memory_fits(qcl_arg_kind kind, const qcl_mem_object& memory) {
  switch (kind) {
    case qcl_arg_kind::Global: return memory.kind == MemKind::Buffer;
    case qcl_arg_kind::Pipe: return memory.kind == MemKind::Pipe;
    case qcl_arg_kind::Constant: return true;
    default: return false;
  }
}

// An image must be of the argument's kind, and allow kernels what the argument does with it.
cl_int check_image_arg(const qcl_kernel& kernel, const qcl_kernel_arg& argument, size_t size, const void* value) {
  // The size and the pointer are checked before the handle is read through that pointer, and the
  // handle before the object's fields are used.
  if (size != sizeof(cl_mem)) return CL_INVALID_ARG_SIZE;
  if (!value) return CL_INVALID_ARG_VALUE;
  const qcl_mem_object* image = qcl_cast<qcl_mem_object>(*static_cast<const cl_mem*>(value));
  if (!image) return CL_INVALID_MEM_OBJECT;
  if (image->context != kernel.context) return CL_INVALID_CONTEXT;
  if (image->kind != image_kind_of(argument.kind)) return CL_INVALID_ARG_VALUE;
  // Each test is for not being the opposite access, so a read-write argument counts as both and is
  // refused for a read-only as well as for a write-only image.
  const bool reads = argument.access != qcl_arg_access::Write;
  const bool writes = argument.access != qcl_arg_access::Read;
  if ((reads && image->has(CL_MEM_WRITE_ONLY)) || (writes && image->has(CL_MEM_READ_ONLY))) return CL_INVALID_ARG_VALUE;
  return CL_SUCCESS;
}

cl_int check_sampler_arg(const qcl_kernel& kernel, size_t size, const void* value) {
  if (size != sizeof(cl_sampler)) return CL_INVALID_ARG_SIZE;
  if (!value) return CL_INVALID_ARG_VALUE;
  const qcl_sampler* sampler = qcl_cast<qcl_sampler>(*static_cast<const cl_sampler*>(value));
  if (!sampler) return CL_INVALID_SAMPLER;
  // A sampler of another context is valid as an object but has its device samplers made elsewhere.
  return sampler->context == kernel.context ? CL_SUCCESS : CL_INVALID_CONTEXT;
}

void write_image_arg(qcl_device_kernel& device_kernel, uint32_t index, const qcl_image_descriptors& descriptors) {
  const qcl_binary_argument& argument = device_kernel.binary->arguments[index];
  // The binary has no slot for this argument, so there is nothing to write.
  if (argument.resource == qcl_binary_argument::kNoResource) return;
  switch (argument.access) {
    case qcl_arg_access::Read: qcl_dispatch_write_class1(device_kernel.pool, argument.resource, descriptors); break;
    case qcl_arg_access::Write: qcl_dispatch_write_image(device_kernel.pool, argument.resource, descriptors); break;
    // A read-write argument is reached by kernels in both ways, so it gets both descriptors.
    default: qcl_dispatch_write_image_pair(device_kernel.pool, argument.resource, descriptors); break;
  }
}

void write_sampler_arg(qcl_device_kernel& device_kernel, uint32_t index, std::span<const uint8_t, 32> descriptor) {
  const qcl_binary_argument& argument = device_kernel.binary->arguments[index];
  if (argument.resource == qcl_binary_argument::kNoResource) return;
  qcl_dispatch_write_sampler(device_kernel.pool, argument.resource, descriptor);
}

// Each device kernel's current payload gets the image's descriptors in the argument's slots.
qcl_status set_image_arg(qcl_kernel& kernel, uint32_t index, qcl_mem_object& image) {
  // Fetched once before the loop: a failure then leaves every device's payload as it was.
  qcl_image_descriptors descriptors;
  if (qcl_status status = qcl_image_get_descriptors(image, descriptors)) return status;
  for (qcl_device* device : kernel.devices.list()) write_image_arg(*kernel.device_kernel(*device), index, descriptors);
  return QCL_SUCCESS;
}

// The devices' samplers are alike: each kernel keeps one copy of the descriptor.
void set_sampler_arg(qcl_kernel& kernel, uint32_t index, const qcl_sampler& sampler) {
  qcl_kernel_arg& argument = kernel.arguments[index];
  for (qcl_device* device : kernel.devices.list()) {
    const qcl_device_sampler* device_sampler = sampler.device_samplers[device->index];
    // A device without its own sampler is passed over and keeps what its payload holds.
    if (!device_sampler) continue;
    // Kept in the argument so that a variant made later gets the sampler without the sampler
    // object being needed again.
    argument.sampler_descriptor = device_sampler->descriptor.bytes;
    write_sampler_arg(*kernel.device_kernel(*device), index, argument.sampler_descriptor);
  }
}

}  // namespace

// Creates the object first and fills it step by step. `status` is set on every path, and a null
// result means that the partly made kernel has already been released.
qcl_kernel* qcl_kernel_create(qcl_program& program, const char* name, qcl_status& status) {
  qcl_context& context = *program.context;
  auto* kernel = cmem_pool_new<qcl_kernel>(context.opencl().large_objects);
  if (!kernel) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // The header, both references and the count of attached kernels must be in place before the undo
  // below, because destroy_kernel gives all of them back.
  qcl_object_init(*kernel, kKernelOperations, qcl_object_tag::Kernel, &context);
  qcl_retain(context);
  qcl_retain(program);
  kernel->program = &program;
  program.attached_kernels.fetch_add(1, std::memory_order_acq_rel);
  kernel->arguments = cmem_array<qcl_kernel_arg>(context.opencl().heap);
  kernel->values = cmem_array<uint8_t>(context.opencl().heap);
  kernel->svm_pointers = cmem_array<const void*>(context.opencl().heap);
  ScopeGuard undo([&] { qcl_release(kernel); });
  // The set is fixed at creation: a device that finishes building later is not added to this
  // kernel.
  kernel->devices = built_devices(program);
  if (kernel->devices.count == 0) {
    status = QCL_INVALID_PROGRAM_EXECUTABLE;
    return nullptr;
  }
  // The name is copied with its terminator because it is needed long after this call: for making
  // each device kernel, for cloning and for argument queries.
  const size_t length = std::strlen(name) + 1;
  kernel->name = static_cast<char*>(cmem_heap_alloc(context.opencl().heap, length));
  if (!kernel->name) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  std::memcpy(kernel->name, name, length);
  // Slots of devices outside the set stay null, which is how the info queries and the clone
  // recognise them.
  for (qcl_device* device : kernel->devices.list())
    if (status = qcl_device_kernel_create(*kernel, *device, kernel->device_kernels[device->index]); status)
      return nullptr;
  // Needs the binaries of all devices, so it comes after the loop.
  if (status = qcl_kernel_build_args(*kernel); status) return nullptr;
  undo.dismiss();
  status = QCL_SUCCESS;
  return kernel;
}

// Makes one kernel for each name in the program, or just counts the names when `kernels` is null.
// It is all or nothing: an error releases the kernels made so far.
qcl_status qcl_kernel_create_all(qcl_program& program, uint32_t capacity, cl_kernel* kernels, uint32_t* count) {
  const char* const* names = nullptr;
  uint32_t name_count = 0;
  // Stays the answer if no device has a successful build.
  qcl_status status = QCL_INVALID_PROGRAM_EXECUTABLE;
  for (qcl_device* device : program.devices.list()) {
    qcl_compiler_interface& interface = program.interface(*device);
    if (interface.status.load() != qcl_build_status::Success) continue;
    std::scoped_lock lock(interface.lock);
    status = interface.get_kernel_names(names, name_count);
    // One built device is enough for the list of names; kernels that differ on the others are
    // sorted out below.
    break;
  }
  if (status) return status;
  uint32_t made = 0;
  if (!kernels || name_count == 0) {
    if (count) *count = name_count;
    return QCL_SUCCESS;
  }
  for (uint32_t at = 0; !status && at < name_count; ++at) {
    // A name is left but there is no room for its kernel, so the array is too small and the whole
    // call fails.
    if (made == capacity) {
      status = QCL_INVALID_VALUE;
      break;
    }
    qcl_kernel* kernel = qcl_kernel_create(program, names[at], status);
    // A kernel whose arguments differ between devices is passed over and not treated as an error:
    // of three names with one such kernel, two kernels are made and the count is 2.
    if (status == QCL_INVALID_KERNEL_DEFINITION) {
      status = QCL_SUCCESS;
      continue;
    }
    if (kernel) kernels[made++] = qcl_handle<cl_kernel>(kernel);
  }
  if (status)
    for (uint32_t at = 0; at < made; ++at) qcl_release(qcl_cast<qcl_kernel>(kernels[at]));
  if (count) *count = made;
  return status;
}

// Creates a new kernel from the same program and name, which loads the code again and gives it
// pools of its own, then copies the argument state. Later changes to one of the two do not reach
// the payloads of the other.
qcl_kernel* qcl_kernel_clone(qcl_kernel& source, qcl_status& status) {
  qcl_kernel* kernel = qcl_kernel_create(*source.program, source.name, status);
  if (!kernel) return nullptr;
  for (size_t at = 0; at < source.arguments.size(); ++at) kernel->arguments[at] = source.arguments[at];
  // The new array already has the right size, since both kernels were laid out from the same
  // program and name.
  std::copy(source.values.begin(), source.values.end(), kernel->values.data());
  for (qcl_device* device : kernel->devices.list()) {
    qcl_device_kernel* from = source.device_kernel(*device);
    qcl_device_kernel& to = *kernel->device_kernel(*device);
    // The program may have been built for more devices since the source was created; for those the
    // source has nothing to copy.
    if (!from) continue;
    // Brings over what was written into the source's payload, which saves setting each argument
    // again.
    qcl_dispatch_pool_copy_values(to.pool, from->pool);
    for (size_t at = 0; at < from->local_sizes.size(); ++at) to.local_sizes[at] = from->local_sizes[at];
    to.local_size = from->local_size;
  }
  {
    // Another thread may be changing the source's list. The clone is not yet known to others, so
    // its own list needs no lock.
    std::scoped_lock lock(source.svm_mutex);
    for (const void* pointer : source.svm_pointers)
      if (failed(kernel->svm_pointers.push_back(pointer))) {
        qcl_release(kernel);
        status = QCL_OUT_OF_HOST_MEMORY;
        return nullptr;
      }
  }
  return kernel;
}

// Replays the kernel's recorded arguments into a variant, whose payload starts without them. It
// runs each time a variant is selected, since arguments may have changed since the variant was
// last used.
qcl_status qcl_kernel_copy_arguments(qcl_kernel& kernel, qcl_device& device, qcl_device_kernel& variant) {
  const qcl_device_kernel& base = *kernel.device_kernel(device);
  for (uint32_t index = 0; index < kernel.arguments.size(); ++index) {
    const qcl_kernel_arg& argument = kernel.arguments[index];
    switch (argument.kind) {
      case qcl_arg_kind::Value: {
        std::span bytes(kernel.values.data() + argument.value_offset, argument.size);
        // The bytes come from the kernel's host copy, but the symbol is the variant's own, as its
        // code may place the argument elsewhere.
        qcl_dispatch_write_value(variant.pool, variant.binary->arguments[index].symbol, bytes);
        break;
      }
      // Just the size is copied; the offset follows from the layout at the end.
      case qcl_arg_kind::Local: variant.local_sizes[index] = base.local_sizes[index]; break;
      case qcl_arg_kind::Sampler: write_sampler_arg(variant, index, argument.sampler_descriptor); break;
      case qcl_arg_kind::Global:
      case qcl_arg_kind::Constant:
      case qcl_arg_kind::Pipe:
      case qcl_arg_kind::Queue: break;  // Bound at each launch.
      default: {
        // An image argument that has not been set has no descriptors to write.
        if (!argument.memory) break;
        qcl_image_descriptors descriptors;
        if (qcl_status status = qcl_image_get_descriptors(*argument.memory, descriptors)) return status;
        write_image_arg(variant, index, descriptors);
      }
    }
  }
  // The variant may have a static part of another size, so the base's offsets cannot be reused.
  return lay_out_locals(kernel, variant);
}

// Chooses between the kernel's own code and a variant for one launch, and gives the range that
// goes with the choice. The variant and its arguments are ready when this returns.
qcl_status qcl_kernel_select_variant(qcl_kernel& kernel, qcl_device& device, const clcc_ndrange& range,
                                     qcl_device_kernel*& chosen, clcc_ndrange& chosen_range) {
  qcl_device_kernel& base = *kernel.device_kernel(device);
  // The base is the default, so failing to get a variant leaves a valid choice behind.
  chosen = &base;
  chosen_range = range;
  clcc_launch_record launch{};
  // Where work groups may be of several sizes, the compiler may choose other code; if that fails, the kernel's own.
  if (!clcc_requires_uniform_work_groups(base.interface->job()) &&
      !clcc_kernel_select_launch(base.compiler_kernel, nullptr, &range, &launch)) {
    // The compiler may well select the code already loaded, in which case no variant is needed and
    // just the range is taken.
    if (launch.code.code == base.code) {
      chosen_range = launch.ndrange;
      return QCL_SUCCESS;
    }
    // Errors in making or filling the variant are not reported: control falls through to the
    // kernel's own code, which can still run the launch.
    qcl_device_kernel* variant = nullptr;
    if (!qcl_kernel_variant_get(kernel, device, base, launch.code, variant) &&
        !qcl_kernel_copy_arguments(kernel, device, *variant)) {
      chosen = variant;
      chosen_range = launch.ndrange;
      return QCL_SUCCESS;
    }
  }
  // Asks again for the kernel's own code, since `launch` may still describe the selected code that
  // could not be used.
  if (clcc_kernel_get_launch(base.compiler_kernel, nullptr, &range, &launch)) return QCL_OUT_OF_HOST_MEMORY;
  chosen_range = launch.ndrange;
  return QCL_SUCCESS;
}

// Each answer goes through a helper that is given the caller's buffer, its size and the place for
// the returned size.
qcl_status qcl_kernel_get_info(qcl_kernel& kernel, cl_kernel_info name, size_t size, void* value, size_t* size_ret) {
  switch (name) {
    case CL_KERNEL_FUNCTION_NAME: return qcl_answer_string(kernel.name, size, value, size_ret);
    case CL_KERNEL_NUM_ARGS: return qcl_answer(static_cast<cl_uint>(kernel.arguments.size()), size, value, size_ret);
    case CL_KERNEL_REFERENCE_COUNT:
      // A snapshot: other threads may retain or release the kernel at the same moment.
      return qcl_answer(static_cast<cl_uint>(kernel.references.load()), size, value, size_ret);
    case CL_KERNEL_CONTEXT: return qcl_answer(qcl_handle<cl_context>(kernel.context), size, value, size_ret);
    case CL_KERNEL_PROGRAM: return qcl_answer(qcl_handle<cl_program>(kernel.program), size, value, size_ret);
    case CL_KERNEL_ATTRIBUTES: {
      // There is always a first device, because creation refuses an empty set. The attributes come
      // from the source, so one device can answer for all.
      const qcl_device_kernel* first = kernel.device_kernel(*kernel.devices.list().front());
      return qcl_answer_string(first->attributes ? first->attributes : "", size, value, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

// Checks an argument without changing the kernel. For memory objects, images and samplers, `value`
// points at the handle and is not the handle itself.
cl_int qcl_kernel_check_arg(const qcl_kernel& kernel, uint32_t index, size_t size, const void* value) {
  if (index >= kernel.arguments.size()) return CL_INVALID_ARG_INDEX;
  const qcl_kernel_arg& argument = kernel.arguments[index];
  switch (argument.kind) {
    case qcl_arg_kind::Value:
      if (!value) return CL_INVALID_ARG_VALUE;
      return size == argument.size ? CL_SUCCESS : CL_INVALID_ARG_SIZE;
    case qcl_arg_kind::Local:
      // A local argument has a size but no contents, so the rules are turned round: the pointer
      // must be null and the size must not be zero.
      if (value) return CL_INVALID_ARG_VALUE;
      return size ? CL_SUCCESS : CL_INVALID_ARG_SIZE;
    case qcl_arg_kind::Global:
    case qcl_arg_kind::Constant:
    case qcl_arg_kind::Pipe: {
      if (size != sizeof(cl_mem)) return CL_INVALID_ARG_SIZE;
      const bool may_be_null = argument.kind != qcl_arg_kind::Pipe;
      // There are two ways to give null: a null `value`, or a pointer to a null handle. Global and
      // constant arguments accept both; a pipe refuses them with a different error for each.
      const cl_mem handle = value ? *static_cast<const cl_mem*>(value) : nullptr;
      if (!handle) return may_be_null ? CL_SUCCESS : (value ? CL_INVALID_MEM_OBJECT : CL_INVALID_ARG_VALUE);
      const qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
      if (!memory) return CL_INVALID_MEM_OBJECT;
      if (memory->context != kernel.context) return CL_INVALID_CONTEXT;
      return memory_fits(argument.kind, *memory) ? CL_SUCCESS : CL_INVALID_ARG_VALUE;
    }
    case qcl_arg_kind::Sampler: return check_sampler_arg(kernel, size, value);
    case qcl_arg_kind::Queue: return CL_INVALID_ARG_VALUE;
    // The remaining kinds are images; image_kind_of refuses what is not.
    default: return check_image_arg(kernel, argument, size, value);
  }
}

// Expects input of the right size and kind, because it reads through `value` and casts the handle
// without testing the result, except for global, constant and pipe arguments, where null is
// allowed.
qcl_status qcl_kernel_set_arg(qcl_kernel& kernel, uint32_t index, size_t size, const void* value) {
  qcl_kernel_arg& argument = kernel.arguments[index];
  // Clears the origin left by an earlier buffer; the memory case below sets it again.
  argument.origin = 0;
  switch (argument.kind) {
    case qcl_arg_kind::Value: set_value_arg(kernel, index, {static_cast<const uint8_t*>(value), size}); break;
    case qcl_arg_kind::Local:
      if (qcl_status status = set_local_arg(kernel, index, size)) return status;
      break;
    case qcl_arg_kind::Global:
    case qcl_arg_kind::Constant:
    case qcl_arg_kind::Pipe: {
      qcl_mem_object* memory = value ? qcl_cast<qcl_mem_object>(*static_cast<const cl_mem*>(value)) : nullptr;
      argument.memory = memory;
      // An argument holds either a memory object or an SVM pointer. Setting one clears the other,
      // so the launch cannot find both.
      argument.svm_pointer = nullptr;
      // The origin matters for sub-buffers, which begin inside their parent; for other kinds of
      // memory it stays 0.
      argument.origin = memory && memory->kind == MemKind::Buffer ? memory->origin : 0;
      break;
    }
    case qcl_arg_kind::Sampler: {
      qcl_sampler* sampler = qcl_cast<qcl_sampler>(*static_cast<const cl_sampler*>(value));
      set_sampler_arg(kernel, index, *sampler);
      argument.sampler_serial = sampler->serial;
      break;
    }
    case qcl_arg_kind::Queue: return QCL_INVALID_ARG_VALUE;
    default: {
      qcl_mem_object* image = qcl_cast<qcl_mem_object>(*static_cast<const cl_mem*>(value));
      if (qcl_status status = set_image_arg(kernel, index, *image)) return status;
      // Recorded after the descriptors are written, so an image whose descriptors cannot be made
      // does not replace the former one.
      argument.memory = image;
      break;
    }
  }
  // Reached on success only: an argument whose first setting fails still counts as not set.
  argument.set = true;
  return QCL_SUCCESS;
}

// The counterpart of qcl_kernel_set_arg for SVM pointers. Unlike that one it checks its own input,
// and nothing changes in the argument until the checks have passed.
qcl_status qcl_kernel_set_arg_svm_pointer(qcl_kernel& kernel, uint32_t index, const void* pointer) {
  qcl_kernel_arg& argument = kernel.arguments[index];
  if (argument.kind != qcl_arg_kind::Global && argument.kind != qcl_arg_kind::Constant) return QCL_INVALID_ARG_VALUE;
  if (pointer) {
    // The pointer must belong to an SVM allocation of this context. A null pointer skips both
    // checks and is accepted with a message.
    if (!qcl_svm_lookup(kernel.context->svm, pointer, nullptr, nullptr)) return QCL_INVALID_ARG_VALUE;
    if (!check_svm_alignment(*kernel.device_kernel(*kernel.devices.list().front()), index, pointer))
      return QCL_INVALID_ARG_VALUE;
  } else {
    qcl_context_notify(*kernel.context, qcl_message_level::Info,
                       "The arg_value used in a call to clSetKernelArgSVMPointer() is NULL. This may not be portable "
                       "to other implementations.");
  }
  // The other half of the rule that memory object and SVM pointer exclude each other.
  argument.memory = nullptr;
  argument.svm_pointer = pointer;
  argument.set = true;
  return QCL_SUCCESS;
}

qcl_status qcl_kernel_set_exec_info(qcl_kernel& kernel, cl_kernel_exec_info name, size_t size, const void* value) {
  if (name == CL_KERNEL_EXEC_INFO_SVM_FINE_GRAIN_SYSTEM) {
    if (size != sizeof(cl_bool)) return QCL_INVALID_VALUE;
    // Asking for fine-grain system SVM is refused, while saying that it is not used is accepted
    // and needs no record.
    return *static_cast<const cl_bool*>(value) ? QCL_INVALID_OPERATION : QCL_SUCCESS;
  }
  if (name != CL_KERNEL_EXEC_INFO_SVM_PTRS || size % sizeof(void*)) return QCL_INVALID_VALUE;
  // The size is in bytes: 24 bytes are three pointers where a pointer takes 8. A size that is not
  // a multiple was refused above.
  std::span pointers(static_cast<void* const*>(value), size / sizeof(void*));
  std::scoped_lock lock(kernel.svm_mutex);
  for (void* pointer : pointers) {
    qcl_alloc_record* record = nullptr;
    // Null pointers and those outside the context's SVM allocations are passed over without an
    // error.
    if (!pointer || !qcl_svm_lookup(kernel.context->svm, pointer, &record, nullptr)) continue;
    // Fine-grain buffers are not put on the list, which leaves the coarse-grain allocations.
    if (record->flags & CL_MEM_SVM_FINE_GRAIN_BUFFER) continue;
    // Keeps the list from growing when an application gives the same pointer before every launch.
    if (std::ranges::find(kernel.svm_pointers, pointer) != kernel.svm_pointers.end()) continue;
    if (failed(kernel.svm_pointers.push_back(pointer))) return QCL_OUT_OF_HOST_MEMORY;
  }
  return QCL_SUCCESS;
}

// Turns the listed SVM pointers into the allocations that a launch must take into account. The
// list itself is kept for later launches, apart from pointers whose allocation no longer exists.
qcl_status qcl_kernel_take_svm_allocations(qcl_kernel& kernel, cmem_array<qcl_alloc_record*>& records) {
  std::scoped_lock lock(kernel.svm_mutex);
  for (size_t at = 0; at < kernel.svm_pointers.size();) {
    qcl_alloc_record* record = nullptr;
    if (!qcl_svm_lookup(kernel.context->svm, kernel.svm_pointers[at], &record, nullptr)) {
      // Erasing moves the next pointer into this place, so `at` must not advance.
      kernel.svm_pointers.erase(kernel.svm_pointers.data() + at);
      continue;
    }
    ++at;
    // Two pointers into one allocation lead to the same record, which is added once.
    if (std::ranges::find(records, record) != records.end()) continue;
    if (failed(records.push_back(record))) return QCL_OUT_OF_HOST_MEMORY;
  }
  return QCL_SUCCESS;
}

// Asks the compiler's record of the source on each device in turn and answers from the first that
// has it.
qcl_status qcl_kernel_get_arg_info(qcl_kernel& kernel, uint32_t index, cl_kernel_arg_info name, size_t size,
                                   void* value, size_t* size_ret) {
  if (index >= kernel.arguments.size()) return QCL_INVALID_ARG_INDEX;
  for (qcl_device* device : kernel.devices.list()) {
    qcl_compiler_interface& interface = kernel.program->interface(*device);
    clcc_kernel_arg_info info{};
    {
      // The job is shared with threads that are creating kernels, so the compiler is asked under
      // the lock.
      std::scoped_lock lock(interface.lock);
      clcc_get_kernel_arg_info(interface.job(), kernel.name, index, &info);
    }
    // This device has no argument information, but another may have been built with it.
    if (!info.valid) continue;
    switch (name) {
      case CL_KERNEL_ARG_ADDRESS_QUALIFIER: {
        // The compiler's numbers for the address spaces; a number that is none of these is
        // answered as private.
        constexpr uint32_t kGlobal = 1, kConstant = 2, kLocal = 3;
        const cl_kernel_arg_address_qualifier qualifier = info.address_space == kGlobal  ? CL_KERNEL_ARG_ADDRESS_GLOBAL
                                                          : info.address_space == kLocal ? CL_KERNEL_ARG_ADDRESS_LOCAL
                                                          : info.address_space == kConstant
                                                              ? CL_KERNEL_ARG_ADDRESS_CONSTANT
                                                              : CL_KERNEL_ARG_ADDRESS_PRIVATE;
        return qcl_answer(qualifier, size, value, size_ret);
      }
      case CL_KERNEL_ARG_ACCESS_QUALIFIER:
        // The OpenCL qualifiers are consecutive, from read-only through write-only and read-write
        // to none, so the compiler's number serves as a distance: 2 gives read-write.
        return qcl_answer(static_cast<cl_kernel_arg_access_qualifier>(CL_KERNEL_ARG_ACCESS_READ_ONLY + info.access),
                          size, value, size_ret);
      case CL_KERNEL_ARG_TYPE_NAME:
        if (!info.type_name) return QCL_KERNEL_ARG_INFO_NOT_AVAILABLE;
        return qcl_answer_string(info.type_name, size, value, size_ret);
      case CL_KERNEL_ARG_TYPE_QUALIFIER:
        return qcl_answer(static_cast<cl_kernel_arg_type_qualifier>(info.type_qualifier), size, value, size_ret);
      case CL_KERNEL_ARG_NAME:
        if (!info.name) return QCL_KERNEL_ARG_INFO_NOT_AVAILABLE;
        return qcl_answer_string(info.name, size, value, size_ret);
      default: return QCL_INVALID_VALUE;
    }
  }
  // No device had the information, as with a program built without argument information.
  return QCL_KERNEL_ARG_INFO_NOT_AVAILABLE;
}

qcl_status qcl_kernel_answer_sub_group_info(qcl_kernel& kernel, qcl_device& device, cl_kernel_sub_group_info name,
                                            size_t input_size, const void* input, size_t size, void* value,
                                            size_t* size_ret) {
  const qcl_device_kernel* device_kernel = kernel.device_kernel(device);
  if (!device_kernel) return QCL_INVALID_DEVICE;
  // A sub-group is one warp, so its size is the warp width that the compiler reports.
  const uint64_t lanes = clcc_get_warp_width(device_kernel->interface->job());
  const uint64_t most = device_kernel->max_work_group_size;
  const bool input_valid = input && input_size % sizeof(size_t) == 0 && input_size != 0;
  // Rounds up, because a last sub-group that is partly filled still counts: 100 items at 32 each
  // are 4 sub-groups.
  auto count = [](uint64_t items, uint64_t per) { return (items + per - 1) / per; };
  switch (name) {
    case CL_KERNEL_MAX_SUB_GROUP_SIZE_FOR_NDRANGE: return qcl_answer(size_t{lanes}, size, value, size_ret);
    case CL_KERNEL_MAX_NUM_SUB_GROUPS: return qcl_answer(size_t{count(most, lanes)}, size, value, size_ret);
    case CL_KERNEL_SUB_GROUP_COUNT_FOR_NDRANGE: {
      // A null `value` asks just for the size of the answer, so the input is not examined.
      if (!value) return qcl_answer(size_t{}, size, value, size_ret);
      if (!input_valid) return QCL_INVALID_VALUE;
      std::span sizes(static_cast<const size_t*>(input), input_size / sizeof(size_t));
      uint32_t items = 1;
      // The input holds one local size for each dimension: 8, 8 and 2 make 128 items, which at 32
      // lanes are 4 sub-groups.
      for (size_t local : sizes) items *= static_cast<uint32_t>(local);
      return qcl_answer(size_t{count(items, lanes)}, size, value, size_ret);
    }
    case CL_KERNEL_LOCAL_SIZE_FOR_SUB_GROUP_COUNT: {
      std::array<size_t, 3> local{};
      if (!value) return qcl_answer(local, size, value, size_ret);
      if (!input_valid) return QCL_INVALID_VALUE;
      // The input is one number here, so whatever follows the first element is ignored.
      const size_t wanted = *static_cast<const size_t*>(input);
      // Dividing the maximum instead of multiplying the request avoids an overflow for huge
      // requests. With 32 lanes and at most 1024 items, 5 sub-groups give 160, 1, 1, while 33 do
      // not fit and leave three zeros.
      if (wanted <= most / lanes) local = {lanes * wanted, 1, 1};
      // An application may ask for one, two or three dimensions.
      return qcl_answer_bytes(local.data(), std::min(size, sizeof local), size, value, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

qcl_status qcl_kernel_get_work_group_info(qcl_kernel& kernel, qcl_device& device, cl_kernel_work_group_info name,
                                          size_t size, void* value, size_t* size_ret) {
  const qcl_device_kernel* device_kernel = kernel.device_kernel(device);
  // The slot is null for a device on which the program was not built when the kernel was created.
  if (!device_kernel) return QCL_INVALID_DEVICE;
  constexpr uint64_t kPreferredMultiple = 8;
  const qcl_binary& binary = *device_kernel->binary;
  switch (name) {
    case CL_KERNEL_WORK_GROUP_SIZE:
      return qcl_answer(size_t{device_kernel->max_work_group_size}, size, value, size_ret);
    case CL_KERNEL_COMPILE_WORK_GROUP_SIZE: {
      // Three zeros tell the application that the source requires no work-group size.
      std::array<size_t, 3> sizes{};
      if (binary.required_size_present)
        sizes = {binary.required_size[0], binary.required_size[1], binary.required_size[2]};
      return qcl_answer(sizes, size, value, size_ret);
    }
    // Includes the local pointer arguments set so far, so the answer can change after
    // clSetKernelArg.
    case CL_KERNEL_LOCAL_MEM_SIZE: return qcl_answer(cl_ulong{device_kernel->local_size}, size, value, size_ret);
    case CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE:
      return qcl_answer(size_t{kPreferredMultiple}, size, value, size_ret);
    case CL_KERNEL_PRIVATE_MEM_SIZE: return qcl_answer(cl_ulong{binary.private_size}, size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor
