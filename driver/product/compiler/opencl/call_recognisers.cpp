// The tests on calls that the driver and the passes share: barriers, atomics, and the built-ins that ask for a
// dimension of the launch.

#include "compiler/opencl/call_recognisers.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "compiler/opencl/builtin_name.h"

namespace quor {
namespace {

// The rows before it ask for no dimension.
constexpr uint32_t kFirstRowWithDimension = 3;

}  // namespace

bool clcc_is_barrier_call(const llvm::Instruction* instruction) {
  const auto* call = llvm::dyn_cast<llvm::CallBase>(instruction);
  if (!call) return false;
  // Casts are stripped so that a function called through a cast pointer still counts as a direct
  // call.
  const auto* callee = llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts());
  // Inline assembly ends here as well as a call through a pointer, since neither names a function.
  if (!callee) return true;
  clcc_builtin_name name;
  return clcc_parse_builtin_mangled_name(*callee, name) && name.base() == "barrier";
}

bool clcc_is_atomic_builtin(const llvm::Function& function) {
  clcc_builtin_name name;
  if (!clcc_parse_builtin_mangled_name(function, name)) return false;
  llvm::StringRef base = name.base();
  // Both prefixes are needed, as "atomic_add" does not begin with "atom_". An unmangled
  // "atomic_add" has already failed to parse.
  return base.startswith("atomic_") || base.startswith("atom_");
}

bool clcc_is_work_item_id_builtin(const llvm::Function& function) {
  clcc_builtin_name name;
  if (!clcc_parse_builtin_mangled_name(function, name)) return false;
  return name.base() == "get_global_id" || name.base() == "get_local_id";
}

bool clcc_is_thread_dependent_builtin(const llvm::Function& function) {
  return clcc_is_work_item_id_builtin(function) || clcc_is_atomic_builtin(function);
}

bool clcc_is_work_item_query(const llvm::Function& function) {
  llvm::StringRef name = function.getName();
  return llvm::any_of(clcc_work_item_builtins, [&](const clcc_work_item_builtin& row) {
    return name == row.mangled || name == row.plain || name == row.intrinsic;
  });
}

bool clcc_is_work_size_builtin(llvm::StringRef name) {
  return llvm::any_of(clcc_work_item_builtins, [&](const clcc_work_item_builtin& row) {
    // The row's `size` flag is wider than this test: it is also set for get_num_groups and
    // __get_first_local_id.
    bool size = row.plain == "get_global_size" || row.plain == "get_local_size";
    return size && (name == row.mangled || name == row.plain || name == row.intrinsic);
  });
}

// get_local_size is row 5, so its bits start at 20: dimension 1 sets bit 21, a computed dimension
// bits 20 to 23, and a constant 7 or a null call bit 23. A callee that matches no mangled name
// gives an empty mask, and so do the plain and intrinsic names.
clcc_query_mask clcc_work_item_query_mask(const llvm::Function& callee, const llvm::CallBase* call) {
  clcc_query_mask mask;
  for (const clcc_work_item_builtin& row : clcc_work_item_builtins) {
    if (callee.getName() != row.mangled) continue;
    unsigned first = kQueryBitsPerRow * row.ordinal;
    if (row.ordinal < kFirstRowWithDimension) {
      mask.set(first);
      return mask;
    }
    auto* dimension =
        call && call->arg_size() > 0 ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0)) : nullptr;
    if (call && call->arg_size() > 0 && !dimension) {
      for (unsigned bit = 0; bit < kQueryBitsPerRow; ++bit) mask.set(first + bit);
    } else if (dimension && dimension->getZExtValue() < kAnyDimension) {
      mask.set(first + dimension->getZExtValue());
    } else {
      mask.set(first + kAnyDimension);
    }
    return mask;
  }
  return mask;
}

bool clcc_query_mask_has_dimension(const clcc_query_mask& mask, unsigned dimension) {
  for (const clcc_work_item_builtin& row : clcc_work_item_builtins) {
    // The rows before the first with a dimension must be left out, because their single bit 4r
    // would read as dimension 0.
    if (row.ordinal >= kFirstRowWithDimension && mask.test(kQueryBitsPerRow * row.ordinal + dimension)) return true;
  }
  return false;
}

llvm::Value* clcc_splat_to_vector_of(llvm::Value* value, llvm::Type* type, llvm::Instruction* before) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  // A value that is already a vector comes back unchanged, even when its lane count differs from
  // that of `type`.
  if (!vector || value->getType()->isVectorTy()) return value;
  unsigned lanes = vector->getNumElements();
  // Only the lane count comes from `type`: a float splatted for four 32-bit integers becomes four
  // floats.
  auto* lanesOfValue = llvm::FixedVectorType::get(value->getType(), lanes);
  llvm::LLVMContext& context = value->getContext();
  llvm::Value* zero = llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 0);
  auto* inserted = llvm::InsertElementInst::Create(llvm::UndefValue::get(lanesOfValue), value, zero, "", before);
  // The mask is all zeros, so every lane reads lane 0, the only one that the insertion defines.
  llvm::SmallVector<int, 16> mask(lanes, 0);
  return new llvm::ShuffleVectorInst(inserted, llvm::UndefValue::get(lanesOfValue), mask, "", before);
}

}  // namespace quor
