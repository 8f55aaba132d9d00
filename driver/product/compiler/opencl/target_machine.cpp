// Makes the GPU target machine of a job, for the GPU architecture and pointer width of its module, at the code
// generation level that the options ask for.

#include "compiler/opencl/target_machine.h"

#include <llvm/IR/Module.h>

#include <cstdio>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/target/target.h"
#include "gpu/products/products.h"

namespace quor {
namespace {

using gpu::Feature;

constexpr llvm::StringLiteral kSpir32 = "spir-unknown-unknown";
constexpr llvm::StringLiteral kSpir64 = "spir64-unknown-unknown";
constexpr llvm::StringLiteral kObjectFormat = "qbs2";
constexpr int32_t kMaxOptLevel = 3;

struct GpuArchitecture {
  llvm::StringLiteral name;
  bool narrow;
};

constexpr GpuArchitecture kGpuArchitectures[] = {
    {"vestrel", false},
    {"vestrel32", true},
    {"kelmarr", false},
    {"kelmarr32", true},
};

llvm::CodeGenOpt::Level codegen_level(const clcc_options& options) {
  if (options.opt_disable) return llvm::CodeGenOpt::None;
  if (options.opt_level < 0 || options.opt_level > kMaxOptLevel) return llvm::CodeGenOpt::Default;
  return static_cast<llvm::CodeGenOpt::Level>(options.opt_level);
}

// The triple of `module` with the object format of GPU code.
std::string gpu_object_triple(const llvm::Module& module) {
  llvm::Triple triple(module.getTargetTriple());
  if (triple.getEnvironmentName().empty() && triple.getOSName().empty() && triple.getVendorName().empty())
    return (triple.getArchName() + "---" + kObjectFormat).str();
  return (triple.getArchName() + "-" + triple.getVendorName() + "-" + triple.getOSName() + "-" + kObjectFormat).str();
}

}  // namespace

const char* clcc_target_triple(const clcc_target_desc& target) {
  bool narrow = target.address_bits == 32;
  if (!target.features.has(Feature::Family_vestrel) && target.features.has(Feature::Family_kelmarr))
    return narrow ? "kelmarr32" : "kelmarr";
  return narrow ? "vestrel32" : "vestrel";
}

void clcc_set_spir_triple(llvm::Module& module) {
  llvm::Triple triple(module.getTargetTriple());
  llvm::StringRef architecture = triple.getArchName();
  for (const GpuArchitecture& known : kGpuArchitectures) {
    if (architecture == known.name) module.setTargetTriple(known.narrow ? kSpir32 : kSpir64);
  }
}

clcc_gpu_product clcc_gpu_product_lookup(uint32_t gpu_id) {
  for (const gpu::ProductRevision& revision : gpu::product_revisions()) {
    if (gpu::product_of(revision.gpu_id) != gpu::product_of(gpu_id)) continue;
    llvm::StringRef name(revision.name);
    auto [product, revision_text] = name.split('.');
    if (revision.gpu_id == gpu_id) return {product.str(), revision_text.str(), gpu_id};
  }
  return {};
}

clcc_gpu_product clcc_gpu_product_of_options(const clcc_options& options) {
  return clcc_gpu_product_lookup(options.target.gpu_id ? options.target.gpu_id : gpu::kDefaultGpuId);
}

int32_t clcc_create_target_machine(clcc_compiler& job, llvm::TargetMachine*& machine) {
  machine = nullptr;
  if (!job.module) return CLCC_INVALID_PROGRAM_EXECUTABLE;
  if (job.target_machine) {
    machine = job.target_machine.get();
    return CLCC_SUCCESS;
  }
  llvm::Module& module = *job.module;
  std::string triple = gpu_object_triple(module);
  module.setTargetTriple(triple);
  const clcc_options& options = *job.options;
  const uint32_t gpu_id = clcc_gpu_product_of_options(options).gpu_id;
  if (gpu_id == 0) return CLCC_INVALID_COMPILER_OPTIONS;

  llvm::Vestrel::TargetRequest request;
  request.Triple = triple;
  request.GPU = gpu::cmpbep_hw_get_revision_name(gpu_id);
  request.Variant = llvm::CodeGenVariant::Kernel;
  request.FlushDenormals = options.denorms_are_zero;
  std::string error;
  std::unique_ptr<llvm::LLVMTargetMachine> created = llvm::Vestrel::createVestrelTargetMachine(request, error);
  if (!created) return CLCC_OUT_OF_HOST_MEMORY;
  // Layouts that are written differently may still be the same.
  if (created->createDataLayout() != module.getDataLayout()) {
    std::printf("Incorrect triple and/or datalayout! triple: %s, datalayout %s\n", triple.c_str(),
                module.getDataLayoutStr().c_str());
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  created->setOptLevel(codegen_level(options));
  job.target_machine = std::move(created);
  machine = job.target_machine.get();
  return CLCC_SUCCESS;
}

}  // namespace quor
