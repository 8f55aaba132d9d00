// Expands the address-space queries of generic pointers. The GPU does not tag a generic pointer, so the query decides
// by address range: local and private memory are segments of known base and size, and everything else is global.
//
//   %l = call i8 addrspace(3)* @__to_local(i8 addrspace(4)* %p)
//     =>   %inLocal = base <= %p < base + __vesl_local_mem_size
//          %l = select i1 %inLocal, i8 addrspace(3)* %q, i8 addrspace(3)* null
//
// All code goes before the call in its own block, and the call's users stay where they are.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/passes/builtin_calls.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kLocalSizeSymbol = "__vesl_local_mem_size";
constexpr llvm::StringLiteral kPrivateSizeSymbol = "__vesl_private_mem_size";
constexpr unsigned kSegmentSizeSpace = 999;  // Where the driver places symbols that it initialises itself.
constexpr unsigned kSegmentSizeBits = 32;

enum class Query { ToGlobal, ToLocal, ToPrivate };

std::optional<Query> query_of(llvm::StringRef base) {
  const clcc_address_space_query* query = clcc_find_address_space_query(base);
  if (!query) return std::nullopt;
  switch (query->address_space) {
    case AddressSpace::Global: return Query::ToGlobal;
    case AddressSpace::Local: return Query::ToLocal;
    default: return Query::ToPrivate;
  }
}

llvm::GlobalVariable* segment_size(llvm::Module& module, llvm::StringRef name) {
  if (llvm::GlobalVariable* known = module.getGlobalVariable(name)) return known;
  auto* type = llvm::Type::getIntNTy(module.getContext(), kSegmentSizeBits);
  auto* symbol = new llvm::GlobalVariable(module, type, false, llvm::GlobalValue::ExternalLinkage, nullptr, name,
                                          nullptr, llvm::GlobalValue::NotThreadLocal, kSegmentSizeSpace, true);
  return symbol;
}

}  // namespace

const clcc_address_space_query* clcc_find_address_space_query(llvm::StringRef name) {
  for (const clcc_address_space_query& query : clcc_to_address_space_table) {
    if (query.name == name) return &query;
  }
  return nullptr;
}

llvm::Value* emitSegmentTest(llvm::CallInst& call, const llvm::DataLayout& layout, VestrelIntrinsic baseIntrinsic,
                             llvm::StringRef sizeSymbol) {
  BuiltinBuilder builder(call);
  llvm::Type* address = layout.getIntPtrType(call.getContext(), AddressSpace::Private);
  llvm::Value* pointer = call.getArgOperand(0);
  if (pointer->getType() != address) pointer = builder.CreatePtrToInt(pointer, address);
  llvm::Module& module = *call.getModule();
  llvm::Value* base = builder.CreateCall(getDeclaration(module, baseIntrinsic));
  if (base->getType() != address) base = builder.CreateTrunc(base, address);
  llvm::Value* lower = builder.CreateICmpUGE(pointer, base);
  llvm::GlobalVariable* symbol = segment_size(module, sizeSymbol);
  llvm::Value* size = builder.CreateLoad(symbol->getValueType(), symbol);
  if (size->getType() != address) size = builder.CreateZExt(size, address);
  llvm::Value* end = builder.CreateNUWAdd(base, size);
  llvm::Value* upper = builder.CreateICmpULT(pointer, end);
  if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(upper); constant && constant->isOne()) return lower;
  return builder.CreateAnd(lower, upper);
}

bool lowerAddressSpaceQuery(llvm::CallInst& call, llvm::StringRef baseName, llvm::Value** inSegment) {
  std::optional<Query> query = query_of(baseName);
  if (!query) return false;
  const llvm::DataLayout& layout = call.getModule()->getDataLayout();
  llvm::Type* result = call.getType();
  llvm::Value* null = llvm::Constant::getNullValue(result);
  llvm::Value* inLocal = nullptr;
  llvm::Value* inPrivate = nullptr;
  if (*query != Query::ToPrivate)
    inLocal = emitSegmentTest(call, layout, VestrelIntrinsic::LocalSegmentBase, kLocalSizeSymbol);
  if (*query != Query::ToLocal)
    inPrivate = emitSegmentTest(call, layout, VestrelIntrinsic::PrivateSegmentBase, kPrivateSizeSymbol);
  BuiltinBuilder builder(call);
  llvm::Value* pointer = call.getArgOperand(0);
  if (pointer->getType() != result) pointer = builder.CreateAddrSpaceCast(pointer, result);
  llvm::Value* value = nullptr;
  switch (*query) {
    case Query::ToGlobal: value = builder.CreateSelect(builder.CreateOr(inLocal, inPrivate), null, pointer); break;
    case Query::ToLocal: value = builder.CreateSelect(inLocal, pointer, null); break;
    case Query::ToPrivate: value = builder.CreateSelect(inPrivate, pointer, null); break;
  }
  if (inSegment) *inSegment = *query == Query::ToLocal ? inLocal : *query == Query::ToPrivate ? inPrivate : nullptr;
  replaceCall(call, value);
  return true;
}

}  // namespace quor
