// The library defines many vector built-ins once, for vectors of 5 elements; a call for another width is served by a
// copy of that generic function made for the width inside the library module:
//
//   call <3 x float> @_Z3sinDv3_f(<3 x float> %x)
//     =>   define linkonce_odr <3 x float> @_Z3sinDv3_f(<3 x float> %x), the body of @_Z3sinDv5_f with every
//          5-element vector or array type, every 5-element splat constant and every splat of a scalar made 3
//          elements wide
//
// The copy stays in the library module, for later links of it.
#pragma once

#include <llvm/IR/DerivedTypes.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <cstdint>
#include <string>

namespace llvm {
class Function;
class Instruction;
class Module;
class Value;
}  // namespace llvm

namespace quor {

// The width of the generic functions.
inline constexpr uint32_t kGenericWidth = 5;

// Whether `type` is a vector of the generic width.
bool clcc_is_generic_vector(const llvm::Type* type);

// Whether `instruction` is a step of a scalar's splat to the generic width, which a copy makes at its own width:
//
//   %lane = insertelement <5 x float> poison, float %x, i64 0
//   %all = shufflevector <5 x float> %lane, <5 x float> poison, <5 x i32> zeroinitializer
bool clcc_is_generic_splat(const llvm::Instruction& instruction);

// Maps types by structure, asking its hooks first; a hook that gives null leaves the type to the structural rule.
class clcc_type_remapper : public llvm::ValueMapTypeRemapper {
 public:
  llvm::Type* remapType(llvm::Type* type) override;
  // The return and parameter types mapped as `remapType` maps them, the variadic flag kept.
  llvm::FunctionType* remapFunctionType(llvm::FunctionType* type);

 protected:
  virtual llvm::Type* mapStructType(llvm::StructType*) { return nullptr; }
  virtual llvm::Type* mapPointerType(llvm::PointerType*) { return nullptr; }
  virtual llvm::Type* mapArrayType(llvm::ArrayType*) { return nullptr; }
  virtual llvm::Type* mapVectorType(llvm::VectorType*) { return nullptr; }
  virtual llvm::Type* mapOtherType(llvm::Type*) { return nullptr; }
};

// Makes every vector and array of 5 elements `width` elements long.
class clcc_width_type_remapper : public clcc_type_remapper {
 public:
  explicit clcc_width_type_remapper(uint32_t width) : width_(width) {}

 protected:
  llvm::Type* mapArrayType(llvm::ArrayType* type) override;
  llvm::Type* mapVectorType(llvm::VectorType* type) override;

 private:
  uint32_t width_;
};

// The width of a mangled name whose vectors are all of one width from 1 to 16, with the name of its generic form in
// `generic`; 0 when the name has no such width.
uint32_t clcc_vector_width_of_name(const std::string& name, std::string& generic);

// The width-5 name's counterpart for `width`: "Dv5_" and ".v5" made "Dv<width>_" and ".v<width>".
std::string clcc_name_at_width(const std::string& generic, uint32_t width);

// The body of the library's function `name` (which must exist), made from its generic form when it has none; null
// when there is no generic form to make it from.
llvm::Function* clcc_builtin_linker_instantiate(const std::string& name, llvm::Module& library);

// The width-`width` counterpart of an operand of a generic body: a function at that width (declared when missing) or a
// splat, undefined or zero vector of that width; null for anything else.
llvm::Value* clcc_builtin_linker_specialise(llvm::Value* value, uint32_t width, llvm::Module& library);

// Gives every function that `program` calls and the library lacks at its width a body made from the library's
// generic form, so that linking the library brings it.
void clcc_instantiate_called_widths(const llvm::Module& program, llvm::Module& library);

}  // namespace quor
