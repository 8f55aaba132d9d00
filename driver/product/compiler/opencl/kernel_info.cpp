// Reads what a job knows of each kernel from its function and metadata: required and hinted work-group sizes, and the
// other attributes, with malformed metadata refused.

#include "compiler/opencl/kernel_info.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/frontend/kernel_attributes.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_metadata.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kRequiredSize = "reqd_work_group_size";
constexpr llvm::StringLiteral kRequiredSizeMultiple = "reqd_work_group_size_multiple";
constexpr llvm::StringLiteral kSizeHint = "work_group_size_hint";
constexpr unsigned kDimensions = 3;

// Thrown by the readers below for metadata of the wrong shape and caught in clcc_read_kernel_info,
// so it does not leave this file.
struct Malformed {};

// Empty for a null operand and for anything but an integer constant; the callers turn that into
// Malformed.
std::optional<uint64_t> constant_of(const llvm::MDOperand& operand) {
  auto* value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(operand);
  if (!value) return std::nullopt;
  return value->getZExtValue();
}

std::optional<clcc_work_group_size> read_size(const llvm::Function& kernel, llvm::StringRef name) {
  const llvm::MDNode* node = kernel.getMetadata(name);
  // Missing metadata means that the kernel lacks the attribute, which is no error. Metadata that
  // is there but wrong throws.
  if (!node) return std::nullopt;
  // Checked before the three operands are fetched, as getOperand needs an index in range.
  if (node->getNumOperands() != kDimensions) throw Malformed{};
  std::optional<uint64_t> x = constant_of(node->getOperand(0));
  std::optional<uint64_t> y = constant_of(node->getOperand(1));
  std::optional<uint64_t> z = constant_of(node->getOperand(2));
  if (!x || !y || !z) throw Malformed{};
  return clcc_work_group_size{*x, *y, *z};
}

clcc_kernel_info read_info(const llvm::Function& kernel) {
  clcc_kernel_info info;
  info.required_size = read_size(kernel, kRequiredSize);
  info.required_size_multiple = read_size(kernel, kRequiredSizeMultiple);
  info.size_hint = read_size(kernel, kSizeHint);
  if (const llvm::MDNode* hint = kernel.getMetadata(kThreadLimitHintName)) {
    std::optional<uint64_t> value = hint->getNumOperands() == 1 ? constant_of(hint->getOperand(0)) : std::nullopt;
    if (!value) throw Malformed{};
    // Only the low 32 bits of the constant are kept.
    info.thread_limit_hint = static_cast<uint32_t>(*value);
  }
  if (const llvm::MDNode* text = kernel.getMetadata(kKernelAttributesName)) {
    auto* string = text->getNumOperands() == 1 ? llvm::dyn_cast<llvm::MDString>(text->getOperand(0)) : nullptr;
    if (!string) throw Malformed{};
    // A copy, so the text does not depend on the module's metadata staying alive.
    info.attributes = string->getString().str();
  }
  return info;
}

// The kernel that a node of "opencl.kernels" names; none for a node that names no value, such as one whose kernel a
// pruned module no longer has.
const llvm::Function* kernel_of(const llvm::MDNode* entry) {
  if (!entry || entry->getNumOperands() < 1) return nullptr;
  auto* named = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(entry->getOperand(0).get());
  if (!named) return nullptr;
  auto* kernel = llvm::dyn_cast<llvm::Function>(named->getValue());
  // A node that names a value other than a function is malformed, unlike one that names nothing,
  // which the caller skips.
  if (!kernel) throw Malformed{};
  return kernel;
}

}  // namespace

void clcc_record_kernel_info(clcc_compiler& job, const std::string& name, const clcc_kernel_info& info) {
  auto [entry, inserted] = job.kernel_infos.try_emplace(name, nullptr);
  // A kernel recorded again gets its new values in the same object: pointers to it stay good, and
  // its name is not listed twice.
  if (!inserted) {
    *entry->second = info;
    return;
  }
  entry->second = std::make_unique<clcc_kernel_info>(info);
  // A name with a dot is recorded but not listed. The listed pointer leads into the map's own key,
  // which does not move when other kernels are added, so it holds until the entry is removed.
  if (name.find('.') == std::string::npos) job.kernel_names.push_back(entry->first.c_str());
}

void clcc_clear_kernel_info(clcc_compiler& job) {
  // The names point into the keys of `kernel_infos`, so both are emptied together, the names
  // first.
  job.kernel_names.clear();
  job.kernel_infos.clear();
}

int32_t clcc_read_kernel_info(clcc_compiler& job) {
  // A job without a module is treated like a module without kernels: a warning and success, with
  // earlier records left as they are.
  const llvm::NamedMDNode* kernels = job.module ? clcc_get_kernels_md(*job.module) : nullptr;
  if (!kernels || kernels->getNumOperands() == 0) {
    clcc_diag_warning(job.options->diagnostics) << "program contains no kernel information";
    return CLCC_SUCCESS;
  }
  try {
    for (const llvm::MDNode* entry : kernels->operands()) {
      const llvm::Function* kernel = kernel_of(entry);
      if (!kernel) continue;
      // read_info runs before the recording starts, so a kernel whose metadata throws is not
      // entered itself.
      clcc_record_kernel_info(job, kernel->getName().str(), read_info(*kernel));
    }
  } catch (const Malformed&) {
    // Kernels ahead of the malformed one are already recorded by now. Everything is dropped,
    // records from before this call included, so that a failed job shows no partial list.
    clcc_clear_kernel_info(job);
    clcc_diag_error(job.options->diagnostics) << "program contains invalid kernel information";
    return CLCC_LINK_PROGRAM_FAILURE;
  }
  return CLCC_SUCCESS;
}

}  // namespace quor
