// Writes a job's program binary and makes a job again from one, or from an LLVM IR file, for the GPU target that it
// names.

#include "compiler/opencl/binary/program_binary.h"

#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

#include <set>
#include <string>

#include "compiler/opencl/binary/container.h"
#include "compiler/opencl/binary/untrusted_ir.h"
#include "compiler/opencl/build.h"
#include "compiler/opencl/builtin_kernels.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/middle_end.h"
#include "compiler/opencl/passes/program_scope.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kBuildOptions = "opencl.build_options";
constexpr llvm::StringLiteral kBufferName = "<binary>";
// The built-in kernels are built for 64-bit GPUs alone.
constexpr uint32_t kBuiltinKernelAddressBits = 64;
constexpr char kNameSeparator = ';';

clcc_container_target target_of(const clcc_compiler& job) {
  return {job.target.kind, job.target.address_bits, clcc_options_text(*job.options)};
}

bool clcc_all_kernels_created(const clcc_compiler& job) {
  for (const char* name : job.kernel_names) {
    if (!job.kernels.contains(name)) return false;
  }
  return true;
}

std::string attributes_of(const clcc_compiler& job, const std::string& name) {
  auto found = job.kernel_infos.find(name);
  return found == job.kernel_infos.end() ? std::string() : found->second->attributes;
}

// Each created kernel's variants with their code when binaries are kept, the program module where it is kept and
// some kernel still needs it.
void clcc_container_add_kernels(clcc_compiler& job, clcc_container_writer& writer) {
  const clcc_options& options = *job.options;
  clcc_container_target target = target_of(job);
  bool module_needed = options.keep_llvm_ir && (!clcc_all_kernels_created(job) || !options.keep_binaries);
  const llvm::Module* program = module_needed ? job.module.get() : nullptr;
  for (const char* name : job.kernel_names) {
    auto kernel = job.kernels.find(name);
    if (options.keep_binaries && kernel != job.kernels.end()) {
      for (const auto& variant : kernel->second->variants) {
        // Duplicates are dropped: a kernel has one variant of each name.
        static_cast<void>(writer.add_kernel(target, name, clcc_launch_constraints_text(variant->launch_constraints()),
                                            nullptr, program, nullptr, variant->code_bytes(),
                                            kernel->second->attributes));
      }
    } else if (options.keep_llvm_ir && job.module) {
      static_cast<void>(
          writer.add_kernel(target, name, "", nullptr, job.module.get(), nullptr, {}, attributes_of(job, name)));
    }
  }
}

// Whether `binary` is a QBS2 object of a kernel, which the runtime's loader can read.
bool is_kernel_object(std::span<const uint8_t> binary) {
  Qbs2Container object;
  return object.read(binary) == Result::Ok && object.length() == binary.size() && object.root()->ccom;
}

// The kernels of one name in the container, as one kernel of the job with a variant for each binary. 0, or 31 when
// the variants are unusable; `module_chunk` receives the program module's chunk of an entry without a binary.
int32_t import_kernel(clcc_compiler& job, const clcc_container_reader& reader,
                      const std::vector<const clcc_container_reader::Kernel*>& entries, uint32_t& module_chunk) {
  std::unique_ptr<clcc_kernel> kernel = clcc_kernel_create(job, entries.front()->name, entries.front()->attributes);
  for (const clcc_container_reader::Kernel* entry : entries) {
    if (std::optional<std::span<const uint8_t>> binary = reader.binary(*entry)) {
      if (!is_kernel_object(*binary) ||
          !clcc_kernel_add_loaded_variant(*kernel, entry->name + entry->variant, *binary, entry->variant))
        return CLCC_INVALID_BINARY;
    } else if (uint32_t chunk = reader.find_chain(*entry, clcc_module_kind::Program)) {
      if (module_chunk && module_chunk != chunk) return CLCC_INVALID_BINARY;
      module_chunk = chunk;
    }
  }
  if (kernel->variants.empty()) return CLCC_SUCCESS;
  if (!kernel->default_variant) return CLCC_INVALID_BINARY;
  job.kernels[kernel->name] = std::move(kernel);
  return CLCC_SUCCESS;
}

// The kernels of the job's device in the container, or those of them that `names` holds, with the program module or
// source that made them.
int32_t clcc_import_program(clcc_compiler& job, const clcc_container_reader& reader,
                            const std::set<std::string>* names = nullptr) {
  std::optional<std::string> options = reader.first_options(job.target.kind, job.target.address_bits);
  if (!options) return CLCC_INVALID_BINARY;
  job.state = CLCC_STATE_EXECUTABLE;
  job.source = reader.source();
  std::map<std::string, std::vector<const clcc_container_reader::Kernel*>> by_name;
  for (const clcc_container_reader::Kernel& kernel : reader.kernels()) {
    const clcc_container_target& target = kernel.target;
    if (target.device_kind == job.target.kind && target.address_bits == job.target.address_bits &&
        target.options == *options && (!names || names->contains(kernel.name)))
      by_name[kernel.name].push_back(&kernel);
  }
  uint32_t module_chunk = 0;
  for (const auto& [name, entries] : by_name) {
    if (int32_t status = import_kernel(job, reader, entries, module_chunk)) return status;
  }
  if (module_chunk) {
    job.module = reader.module(module_chunk, job.context.llvm);
    if (!job.module) return CLCC_INVALID_BINARY;
  }
  if (int32_t status = clcc_parse_options(*job.options, *options, clcc_option_mode::Build)) return status;
  if (job.module) {
    int32_t status = clcc_optimize_and_link(job, false);
    return status == CLCC_LINK_PROGRAM_FAILURE || status == CLCC_COMPILE_PROGRAM_FAILURE ? CLCC_BUILD_PROGRAM_FAILURE
                                                                                         : status;
  }
  if (!job.source.empty()) {
    int32_t status = clcc_compile_source(job, job.source.c_str(), {}, {});
    if (status == CLCC_SUCCESS) status = clcc_link_builtin_library(job, false);
    if (status == CLCC_SUCCESS) status = clcc_check_definitions(job);
    return status;
  }
  if (job.kernels.empty()) return CLCC_INVALID_BINARY;
  for (const auto& [name, kernel] : job.kernels) clcc_record_kernel_info(job, name, {.attributes = kernel->attributes});
  return CLCC_SUCCESS;
}

// The size of the program-scope data that the code of the job's first kernel with code starts from; it stays 0 when
// no kernel has code or the code holds no such data. A job with a module measures it there instead.
void read_program_scope_size(clcc_compiler& job) {
  job.psv_init_size = 0;
  for (const auto& [name, kernel] : job.kernels) {
    if (!kernel->default_variant) continue;
    Qbs2Container object;
    if (object.read(kernel->default_variant->code_bytes()) != Result::Ok || !object.root()->ccom) return;
    for (const cmpbe_chunk_SYMB& symbol : object.root()->ccom->cmmn.suni.symbols()) {
      if (symbol.name.view() == kProgramScopeInitName && symbol.sini)
        job.psv_init_size = uint64_t{symbol.sini->count} * sizeof(uint32_t);
    }
    return;
  }
}

// A library or compiled object of the job's device.
int32_t import_library(clcc_compiler& job, const clcc_container_reader& reader) {
  for (const clcc_container_reader::Library& library : reader.libraries()) {
    if (library.target.device_kind != job.target.kind || library.target.address_bits != job.target.address_bits)
      continue;
    if (int32_t status = clcc_parse_options(*job.options, library.target.options, clcc_option_mode::Build))
      return status;
    job.state = job.options->create_library ? CLCC_STATE_LIBRARY : CLCC_STATE_COMPILED_OBJECT;
    job.module = reader.module(library.module_chunk, job.context.llvm);
    return job.module ? CLCC_SUCCESS : CLCC_INVALID_BINARY;
  }
  return CLCC_INVALID_BINARY;
}

std::string build_options_of(const llvm::Module& module) {
  const llvm::NamedMDNode* list = module.getNamedMetadata(kBuildOptions);
  if (!list || list->getNumOperands() == 0 || list->getOperand(0)->getNumOperands() == 0) return "";
  auto* text = llvm::dyn_cast<llvm::MDString>(list->getOperand(0)->getOperand(0));
  return text ? text->getString().str() : "";
}

// An LLVM IR file, text or bitcode, for a GPU triple. The bytes are the application's, so they are copied with the
// terminator that the parser reads, and the module must pass the verifier.
int32_t import_llvm_ir(clcc_compiler& job, std::span<const uint8_t> bytes) {
  std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kBufferName);
  job.kernels.clear();
  job.target_machine.reset();
  job.module = clcc_parse_untrusted_ir(buffer->getMemBufferRef(), job.context.llvm);
  if (!job.module) return CLCC_INVALID_BINARY;
  if (!clcc_target_datalayout(job.module->getTargetTriple(), job.module->getDataLayout())) {
    job.module.reset();
    return CLCC_INVALID_BINARY;
  }
  std::string options = build_options_of(*job.module);
  clcc_kernel_md_to_attachments(*job.module);
  int32_t status = clcc_parse_options(*job.options, options, clcc_option_mode::Build);
  if (status == CLCC_SUCCESS) status = clcc_optimize_and_link(job, true);
  job.state = CLCC_STATE_EXECUTABLE;
  return status == CLCC_SUCCESS || status == CLCC_OUT_OF_HOST_MEMORY ? status : CLCC_INVALID_BINARY;
}

}  // namespace

int32_t clcc_write_program_binary(clcc_compiler& job) {
  clcc_container_writer writer;
  if (job.state == CLCC_STATE_EXECUTABLE) {
    clcc_container_add_kernels(job, writer);
  } else if (job.state == CLCC_STATE_COMPILED_OBJECT || job.state == CLCC_STATE_LIBRARY) {
    static_cast<void>(writer.add_library(target_of(job), job.module.get()));
  }
  job.binary = writer.write();
  return CLCC_SUCCESS;
}

int32_t clcc_read_program_binary(clcc_compiler& job, std::span<const uint8_t> bytes, uint32_t* state) {
  std::unique_ptr<clcc_container_reader> reader = clcc_container_reader::open(bytes);
  int32_t status = CLCC_SUCCESS;
  if (!reader) {
    status = import_llvm_ir(job, bytes);
  } else {
    clcc_clear_kernel_info(job);
    job.kernels.clear();
    job.module.reset();
    job.target_machine.reset();
    status = clcc_import_program(job, *reader);
    if (status == CLCC_INVALID_BINARY) status = import_library(job, *reader);
    if (status == CLCC_SUCCESS) read_program_scope_size(job);
  }
  if (state) *state = job.state;
  return status;
}

int32_t clcc_read_builtin_kernels(clcc_compiler& job, std::string_view names) {
  std::span<const uint8_t> container = clcc_builtin_kernels();
  bool device = job.target.kind == CLCC_DEVICE_KIND_GPU && job.target.address_bits == kBuiltinKernelAddressBits;
  std::unique_ptr<clcc_container_reader> reader = device ? clcc_container_reader::open(container) : nullptr;
  if (!reader) return CLCC_INVALID_BINARY;
  std::set<std::string> wanted;
  for (size_t start = 0;;) {
    size_t end = names.find(kNameSeparator, start);
    wanted.emplace(names.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  clcc_clear_kernel_info(job);
  job.kernels.clear();
  job.module.reset();
  job.target_machine.reset();
  return clcc_import_program(job, *reader, &wanted);
}

}  // namespace quor
