// The module of one kernel, made from the whole program: a skeleton that declares everything the program has, with
// images and samplers turned from pointers to opaque structs into 32-bit handles, then the bodies the caller clones.
// Also the list operations over named metadata of one-value tuples, and the removal of what a module does not use.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace llvm {
class DataLayout;
class Function;
class Module;
class Type;
class Value;
}  // namespace llvm

namespace quor {

// Images and samplers become i32, pointers to them pointers to i32, and structs holding them new structs. Each object
// keeps its own cache of structs.
class clcc_handle_type_remapper : public llvm::ValueMapTypeRemapper {
 public:
  llvm::Type* remapType(llvm::Type* type) override;

 private:
  llvm::DenseMap<llvm::Type*, llvm::Type*> structs_;
};

// Gives `destination` the data layout, triple, globals, function declarations, global initialisers and named metadata
// of `source`, and maps each global value of `source` to its counterpart in `map`. No body is copied.
void clcc_copy_module_skeleton(llvm::Module& destination, llvm::Module& source, llvm::ValueToValueMapTy& map);

// Whether the list `name` holds a tuple of `value`.
bool clcc_named_md_contains(const llvm::Module& module, const llvm::Value* value, llvm::StringRef name);
// Appends a tuple of `value` to the list `name` unless it holds one.
void clcc_named_md_add(llvm::Module& module, llvm::Value* value, llvm::StringRef name);
// Erases the list `name` when the module has one.
void clcc_erase_named_md(llvm::Module& module, llvm::StringRef name);

// The kernels whose code the kernel's run generates, beside the kernel itself: those that its transformations made.
inline constexpr const char* kTransformListName = "transform";
// The kernels whose transformation made calls that the built-in library must define: it is linked again.
inline constexpr const char* kRelinkListName = "relink_vesl";

// Drops the annotations, then every function but `keep` and every global that nothing uses, until none is left.
// "__vesl_psv_const_init" stays. Metadata does not count as a use.
void clcc_remove_unused_globals(llvm::Module& module, const llvm::Function* keep);
// The same, keeping `kernel` and the kernels listed in "transform".
void clcc_prune_module(llvm::Module& module, const llvm::Function& kernel);

// Whether `layout` is the GPU layout of `triple`, in the bare form or with the object format. False for other triples.
bool clcc_target_datalayout(llvm::StringRef triple, const llvm::DataLayout& layout);

}  // namespace quor
