// Builds the entry wrapper of a kernel: a symbol for each argument, the handles of images and samplers with their type
// codes, and the call of the kernel.

#include "compiler/opencl/kernels/kernel_entry.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/kernels/constant_bytes.h"
#include "compiler/opencl/kernels/opencl_types.h"
#include "compiler/opencl/resource_codes.h"
#include "compiler/program/address_spaces.h"
#include "compiler/program/symbols.h"

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using ScalarType = cmpbe_chunk_TPGE_scalar_type;
using ScalarSize = cmpbe_chunk_TPGE_scalar_size;
using PointerSpace = cmpbe_chunk_TPPO_address_space;

// Gives each kernel argument a symbol in the module and wraps the kernel in a function without
// parameters that fetches the arguments from those symbols and calls it. Values go through the
// load builder, which breaks aggregates into scalar reads; images and samplers become handles. A
// by-value struct that is only read is handed back as a pair instead, and clcc_expand_load_offsets
// later turns its loads into reads of the symbol, which must happen while the kernel still has its
// own arguments. Symbol types are described by functions that call one another through nested
// types.
constexpr int32_t kNoTable = -1;
constexpr llvm::StringLiteral kEntrySuffix = ".entry";
constexpr llvm::StringLiteral kParamPrefix = "kernel_param_";
constexpr llvm::StringLiteral kImagesList = "opencl.images";
constexpr llvm::StringLiteral kWritableImagesList = "opencl.attributes";
constexpr llvm::StringLiteral kSamplersList = "opencl.samplers";
constexpr uint32_t kProgramScopeSpace = 999;
constexpr uint32_t kMemberFlags = 32;  // What every member of a kernel argument's struct carries.
const AuxQualifier kArgumentQualifier = AuxQualifier::Center;

// The handles of image and sampler arguments.
constexpr VestrelIntrinsic kWritableImageHandle = Id::AttributeIndexOf;
constexpr VestrelIntrinsic kReadOnlyImageHandle = Id::TextureIndexOf;
constexpr VestrelIntrinsic kSamplerHandle = Id::SamplerIndexOf;

// describe_pointer searches the table of these pairs from the front; a kind without a pair cannot
// be described.
struct KindCode {
  clcc_type_kind kind;
  clcc_resource_code code;
};

// The TPSA code of each image and sampler type.
constexpr KindCode kImageCodes[] = {
    {clcc_type_kind::Image1dRo, clcc_resource_code::Image1dRo},
    {clcc_type_kind::Image1dBufferRo, clcc_resource_code::Image1dBufferRo},
    {clcc_type_kind::Image1dArrayRo, clcc_resource_code::Image1dArrayRo},
    {clcc_type_kind::Image2dRo, clcc_resource_code::Image2dRo},
    {clcc_type_kind::Image2dArrayRo, clcc_resource_code::Image2dArrayRo},
    {clcc_type_kind::Image2dDepthRo, clcc_resource_code::Image2dDepthRo},
    {clcc_type_kind::Image2dArrayDepthRo, clcc_resource_code::Image2dArrayDepthRo},
    {clcc_type_kind::Image3dRo, clcc_resource_code::Image3dRo},
    {clcc_type_kind::Image1dWo, clcc_resource_code::Image1dWo},
    {clcc_type_kind::Image1dBufferWo, clcc_resource_code::Image1dBufferWo},
    {clcc_type_kind::Image1dArrayWo, clcc_resource_code::Image1dArrayWo},
    {clcc_type_kind::Image2dWo, clcc_resource_code::Image2dWo},
    {clcc_type_kind::Image2dArrayWo, clcc_resource_code::Image2dArrayWo},
    {clcc_type_kind::Image2dDepthWo, clcc_resource_code::Image2dDepthWo},
    {clcc_type_kind::Image2dArrayDepthWo, clcc_resource_code::Image2dArrayDepthWo},
    {clcc_type_kind::Image3dWo, clcc_resource_code::Image3dWo},
    {clcc_type_kind::Image1dRw, clcc_resource_code::Image1dRw},
    {clcc_type_kind::Image1dBufferRw, clcc_resource_code::Image1dBufferRw},
    {clcc_type_kind::Image1dArrayRw, clcc_resource_code::Image1dArrayRw},
    {clcc_type_kind::Image2dRw, clcc_resource_code::Image2dRw},
    {clcc_type_kind::Image2dArrayRw, clcc_resource_code::Image2dArrayRw},
    {clcc_type_kind::Image2dDepthRw, clcc_resource_code::Image2dDepthRw},
    {clcc_type_kind::Image2dArrayDepthRw, clcc_resource_code::Image2dArrayDepthRw},
    {clcc_type_kind::Image3dRw, clcc_resource_code::Image3dRw},
    {clcc_type_kind::Sampler, clcc_resource_code::Sampler},
};

// Rounds up to the next width: an i1 counts as 8 bits, and anything above 32 as 64.
ScalarSize width_code(uint64_t bits) {
  if (bits <= 8) return ScalarSize::Bits8;
  if (bits <= 16) return ScalarSize::Bits16;
  if (bits <= 32) return ScalarSize::Bits32;
  return ScalarSize::Bits64;
}

PointerSpace pointer_space(uint32_t space) {
  switch (space) {
    case AddressSpace::Global: return PointerSpace::Global;
    case AddressSpace::Constant: return PointerSpace::Constant;
    case AddressSpace::Local: return PointerSpace::Local;
    case kProgramScopeSpace: return PointerSpace::Constant;
    default: break;
  }
  // Generic pointers, and the spaces beyond it that reach global memory.
  constexpr uint32_t kLastGlobalAlias = 6;
  // The named spaces have returned by now, so the range catches the rest from Generic to 6;
  // whatever lies outside it counts as private.
  if (space >= AddressSpace::Generic && space <= kLastGlobalAlias) return PointerSpace::Global;
  return PointerSpace::Private;
}

// Includes tail padding, so it is also the distance between array elements: an i32 and an i8 in a
// struct take 8 bytes when i32 aligns to 4.
uint32_t allocation_size(llvm::Type* type, const llvm::DataLayout& layout) {
  return static_cast<uint32_t>(layout.getTypeAllocSize(type));
}

int32_t describe_scalar(llvm::Type* type, const llvm::DataLayout& layout, cmpbe_chunk_TYPE& out,
                        LinearMemoryPool& pool) {
  // For a vector this is the element type, for a scalar the type itself, so both take one path:
  // four floats give size 4, 32 bits and a stride of 16.
  llvm::Type* element = type->getScalarType();
  ScalarType scalar = ScalarType::None;
  if (element->isIntegerTy(1)) {
    scalar = ScalarType::Bool;
  } else if (element->isIntegerTy(8) || element->isIntegerTy(16) || element->isIntegerTy(32) ||
             element->isIntegerTy(64)) {
    scalar = ScalarType::Int;
  } else if (element->isHalfTy() || element->isFloatTy() || element->isDoubleTy()) {
    scalar = ScalarType::Float;
  } else {
    return CLCC_OUT_OF_HOST_MEMORY;
  }
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  out.tpge = pool.create(cmpbe_chunk_TPGE{.scalar_type = scalar,
                                          .vector_size = static_cast<uint8_t>(vector ? vector->getNumElements() : 1),
                                          .scalar_size = width_code(element->getPrimitiveSizeInBits()),
                                          .precision = cmpbe_chunk_TPGE_precision::None,
                                          .stride = allocation_size(type, layout),
                                          .aux_qualifier = kArgumentQualifier});
  return CLCC_SUCCESS;
}

// A member that cannot be described does not stop the others: the loop goes on, the record stays
// attached to `out`, and the last failure is returned.
int32_t describe_struct(llvm::StructType* type, const llvm::DataLayout& layout, cmpbe_chunk_TYPE& out,
                        LinearMemoryPool& pool) {
  const llvm::StructLayout* members = layout.getStructLayout(type);
  auto* record = pool.create(cmpbe_chunk_TPST{.stride = allocation_size(type, layout),
                                              .nof_members = type->getNumElements(),
                                              .tpse = pool.createArray<cmpbe_chunk_TPSE>(type->getNumElements())});
  out.tpst = record;
  int32_t status = CLCC_SUCCESS;
  for (unsigned index = 0; index < type->getNumElements(); ++index) {
    cmpbe_chunk_TPSE& member = record->tpse[index];
    // The layout's offset counts padding: an i8 followed by an i32 aligned to 4 gives 0 and 4.
    member.offset = static_cast<uint32_t>(members->getElementOffset(index));
    member.binding = 0;
    member.flags = cmpbe_chunk_symbol_flags(kMemberFlags);
    member.location = 0;
    llvm::Type* element = type->getElementType(index);
    // Pointer members point at bytes, so that a struct that holds a pointer to itself ends.
    if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(element))
      element = llvm::Type::getInt8PtrTy(type->getContext(), pointer->getAddressSpace());
    if (int32_t result = clcc_describe_type(element, layout, member.type, pool)) status = result;
  }
  return status;
}

int32_t describe_pointer(llvm::PointerType* type, const llvm::DataLayout& layout, cmpbe_chunk_TYPE& out,
                         LinearMemoryPool& pool) {
  // The pointee's type is needed below, which an opaque pointer does not carry.
  if (type->isOpaque() || type->getPointerElementType()->isFunctionTy()) return CLCC_OUT_OF_HOST_MEMORY;
  // Pipes and queues are described by the width of a private pointer, whatever space their own
  // type names.
  ScalarSize handle_width = width_code(layout.getPointerSizeInBits(AddressSpace::Private));
  clcc_type_kind kind = clcc_image_type_kind(type);
  switch (kind) {
    case clcc_type_kind::PipeRo: out.tppr = pool.create(cmpbe_chunk_TPPR{handle_width}); return CLCC_SUCCESS;
    case clcc_type_kind::PipeWo: out.tppw = pool.create(cmpbe_chunk_TPPW{handle_width}); return CLCC_SUCCESS;
    case clcc_type_kind::Queue: out.tpqu = pool.create(cmpbe_chunk_TPQU{handle_width}); return CLCC_SUCCESS;
    // An ordinary pointer. The record is attached before the pointee is described, so a failure
    // further down still leaves the pointer's width and space.
    case clcc_type_kind::None: {
      auto* record =
          pool.create(cmpbe_chunk_TPPO{.scalar_size = width_code(layout.getPointerSizeInBits(type->getAddressSpace())),
                                       .address_space = pointer_space(type->getAddressSpace())});
      out.tppo = record;
      return clcc_describe_type(type->getPointerElementType(), layout, record->pointed_type, pool);
    }
    default: break;
  }
  // The remaining kinds are looked up in the table of images and samplers. One without an entry
  // there, such as an event, returns an error with the record attached but no code assigned.
  out.tpsa = pool.create(cmpbe_chunk_TPSA{});
  for (const KindCode& known : kImageCodes) {
    if (known.kind != kind) continue;
    out.tpsa->kind = static_cast<uint32_t>(known.code);
    return CLCC_SUCCESS;
  }
  return CLCC_OUT_OF_HOST_MEMORY;
}

// Needs the type from before the remapping, since a handle no longer shows that it stands for an
// image or a sampler.
uint32_t symbol_space(llvm::Type* type) {
  if (clcc_is_image_type(type)) return AddressSpace::Texture;
  if (clcc_is_sampler_type(type)) return AddressSpace::Sampler;
  return AddressSpace::Uniform;
}

// Why an argument cannot be a symbol; null when it can.
const char* refusal(const llvm::Argument& argument) {
  llvm::Type* type = argument.getType();
  // Tested first, because such an argument has a pointer type that says nothing about the value
  // passed.
  if (argument.hasByValAttr())
    return argument.getParamByValType()->isStructTy() ? nullptr : "a by-value argument that is no struct";
  if (type->isArrayTy()) return "an array argument";
  clcc_type_kind kind = clcc_image_type_kind(type);
  if (kind == clcc_type_kind::Event) return "an event argument";
  if (kind == clcc_type_kind::Opaque) return "an argument of an unknown opaque type";
  return nullptr;
}

llvm::Value* handle_of(clcc_param_load_builder& builder, llvm::Module& module, llvm::Type* type, llvm::MDNode* symbol) {
  llvm::Value* operand = llvm::MetadataAsValue::get(module.getContext(), symbol);
  if (clcc_is_image_type(type)) {
    bool read_only = clcc_is_read_only_image_type(type);
    // This makes the named list exist without adding an operand to it. Read-write images go with
    // the writable ones, as the test is for read-only types.
    module.getOrInsertNamedMetadata(read_only ? kImagesList : kWritableImagesList);
    return builder.createCall(read_only ? kReadOnlyImageHandle : kWritableImageHandle, {operand});
  }
  module.getOrInsertNamedMetadata(kSamplersList);
  return builder.createCall(kSamplerHandle, {operand});
}

}  // namespace

// The table operand passed with each load is 0 with resource tables and -1 without.
clcc_param_load_builder::clcc_param_load_builder(llvm::Module& module, bool has_tables)
    : QuorIntrinsicBuilder(module.getContext()), layout_(module.getDataLayout()), table_(has_tables ? 0 : kNoTable) {}

// A zero offset is passed on as null, the form that stands for no offset in plus and load_scalar
// and saves an addition.
llvm::Value* clcc_param_load_builder::load(llvm::Type* type, llvm::MDNode* symbol, uint32_t offset,
                                           const llvm::Twine& name) {
  return load_at(type, symbol, offset ? getInt32(offset) : nullptr, name);
}

// plus(null, 0) stays null, plus(null, 8) is the constant 8, and plus(x, 0) is x itself.
llvm::Value* clcc_param_load_builder::plus(llvm::Value* offset, uint64_t bytes) {
  if (!offset) return bytes ? getInt32(static_cast<uint32_t>(bytes)) : nullptr;
  return bytes ? CreateAdd(offset, getInt32(static_cast<uint32_t>(bytes))) : offset;
}

// Splits an aggregate until scalars, vectors or pointers remain, and rebuilds it from their loads.
// A struct of an i32 and an i64 aligned to 8, at no offset, loads at 0 and 8; the padding between
// them is never read. `name` reaches a load only when `type` is no aggregate. An empty aggregate
// gives undef without a load.
llvm::Value* clcc_param_load_builder::load_at(llvm::Type* type, llvm::MDNode* symbol, llvm::Value* offset,
                                              const llvm::Twine& name) {
  if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) {
    const llvm::StructLayout* members = layout_.getStructLayout(structure);
    llvm::Value* value = llvm::UndefValue::get(type);
    for (unsigned index = 0; index < structure->getNumElements(); ++index) {
      llvm::Value* at = plus(offset, members->getElementOffset(index));
      value = CreateInsertValue(value, load_at(structure->getElementType(index), symbol, at), index);
    }
    return value;
  }
  if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
    uint64_t stride = layout_.getTypeAllocSize(array->getElementType());
    llvm::Value* value = llvm::UndefValue::get(type);
    for (unsigned index = 0; index < array->getNumElements(); ++index)
      value = CreateInsertValue(value, load_at(array->getElementType(), symbol, plus(offset, index * stride)), index);
    return value;
  }
  return load_scalar(type, symbol, offset, name);
}

// Adds the symbol's start in its block to the offset within the symbol, and reads from that block.
// The builder must have an insert point.
llvm::Value* clcc_param_load_builder::load_scalar(llvm::Type* type, llvm::MDNode* symbol, llvm::Value* offset,
                                                  const llvm::Twine& name) {
  SymbolRef record(symbol);
  llvm::Value* operand = record.asValue();
  llvm::Value* start = createCall(Id::UniformOffsetOf, {operand, getInt32(record.size())}, getInt32Ty());
  llvm::Value* at = offset ? CreateAdd(start, offset) : start;
  llvm::Value* block = createCall(Id::UniformBlockOf, {operand});
  // Addresses are read as the integers of their width.
  llvm::Type* read = type->isPointerTy() ? getIntNTy(layout_.getTypeSizeInBits(type)) : type;
  llvm::Value* value = createCall(Id::LoadUniformSymbol, {block, at, getInt32(table_), operand}, read, name);
  return type->isPointerTy() ? CreateIntToPtr(value, type, name) : value;
}

// Decides whether a struct argument can do without its written copy. Loads are accepted, and so
// are GEPs and single-use bitcasts whose own users pass the same test; a store, call, phi or
// select refuses. A value without users passes. offset_of and collect_loads rely on this set, so a
// new kind of user needs support there as well.
bool clcc_is_load_only_pointer(const llvm::Value& value) {
  for (const llvm::User* user : value.users()) {
    if (llvm::isa<llvm::LoadInst>(user)) continue;
    if (llvm::isa<llvm::GetElementPtrInst>(user) && clcc_is_load_only_pointer(*user)) continue;
    if (llvm::isa<llvm::BitCastInst>(user) && user->hasOneUse() && clcc_is_load_only_pointer(*user)) continue;
    return false;
  }
  return true;
}

namespace {

// The byte offset of `address` from the argument that it is computed from, as i32 arithmetic before `before`. Every
// index is sign-extended or truncated to 32 bits first.
llvm::Value* offset_of(llvm::Value* address, const llvm::Argument& argument, clcc_param_load_builder& builder) {
  // Casts, and GEPs whose indices are all zero, add no bytes and are skipped here.
  address = address->stripPointerCasts();
  if (address == &argument) return nullptr;
  // The cast holds because clcc_is_load_only_pointer admitted nothing but GEPs and bitcasts
  // between the argument and its loads.
  auto* element = llvm::cast<llvm::GetElementPtrInst>(address);
  llvm::Value* offset = offset_of(element->getPointerOperand(), argument, builder);
  const llvm::DataLayout& layout = element->getModule()->getDataLayout();
  auto add = [&](llvm::Value* bytes) { offset = offset ? builder.CreateAdd(offset, bytes) : bytes; };
  // A GEP into {i32, [4 x i32]} with indices 0, 1, 2 gives 0 * 20 + 4 + 2 * 4 = 12; the first
  // index steps over whole structs.
  for (auto index = llvm::gep_type_begin(element); index != llvm::gep_type_end(element); ++index) {
    if (llvm::StructType* structure = index.getStructTypeOrNull()) {
      auto field = static_cast<unsigned>(llvm::cast<llvm::ConstantInt>(index.getOperand())->getZExtValue());
      add(builder.getInt32(static_cast<uint32_t>(layout.getStructLayout(structure)->getElementOffset(field))));
      continue;
    }
    uint64_t stride = layout.getTypeAllocSize(index.getIndexedType());
    llvm::Value* position = builder.CreateSExtOrTrunc(index.getOperand(), builder.getInt32Ty());
    add(builder.CreateMul(position, builder.getInt32(static_cast<uint32_t>(stride))));
  }
  return offset;
}

// Follows each user that is no load as a further address, which is right for a pointer that has
// passed clcc_is_load_only_pointer.
void collect_loads(llvm::Value& value, llvm::SmallVectorImpl<llvm::LoadInst*>& loads) {
  for (llvm::User* user : value.users()) {
    if (auto* load = llvm::dyn_cast<llvm::LoadInst>(user)) {
      loads.push_back(load);
    } else {
      collect_loads(*user, loads);
    }
  }
}

}  // namespace

void clcc_expand_load_offsets(const clcc_param_pair& pair, clcc_param_load_builder& builder) {
  llvm::SmallVector<llvm::LoadInst*, 16> loads;
  // Gathered before the first change, as erasing loads alters the use lists that the search walks.
  collect_loads(*pair.argument, loads);
  for (llvm::LoadInst* load : loads) {
    // The arithmetic goes right before the load, where the indices of its GEPs are already
    // computed.
    builder.SetInsertPoint(load);
    builder.SetCurrentDebugLocation(load->getDebugLoc());
    llvm::Value* offset = offset_of(load->getPointerOperand(), *pair.argument, builder);
    // Reads what this load asks for and no more, so using one field does not fetch the whole
    // struct.
    llvm::Value* value = builder.load_at(load->getType(), pair.symbol, offset);
    load->replaceAllUsesWith(value);
    load->eraseFromParent();
  }
}

// Takes a type apart from the outside in, with one record per level: an array of 4 two-float
// vectors gives a TPAR of size 4 whose element is a TPGE of vector size 2. An error leaves the
// records made so far in `out`.
int32_t clcc_describe_type(llvm::Type* type, const llvm::DataLayout& layout, cmpbe_chunk_TYPE& out,
                           LinearMemoryPool& pool) {
  if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
    auto* record = pool.create(cmpbe_chunk_TPAR{.array_size = static_cast<uint32_t>(array->getNumElements())});
    out.tpar = record;
    return clcc_describe_type(array->getElementType(), layout, record->element_type, pool);
  }
  if (auto* structure = llvm::dyn_cast<llvm::StructType>(type)) return describe_struct(structure, layout, out, pool);
  if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) return describe_pointer(pointer, layout, out, pool);
  return describe_scalar(type, layout, out, pool);
}

namespace {

// A pointer in a symbol's initial value, which holds its offset into the program-scope data.
constexpr auto kInitialValuePointer = cmpbe_chunk_RELO_kind::InitialValuePointer;

// The words of the value, rounded up so that no byte of it is lost, and its relocations.
void set_initial_value(cmpbe_chunk_SYMB& symbol, const llvm::Constant& value, const llvm::DataLayout& layout,
                       LinearMemoryPool& pool) {
  uint64_t bytes = layout.getTypeAllocSize(value.getType());
  // 6 bytes take (6 + 3) / 4 = 2 words, whose last two bytes keep the zeros filled in below.
  uint32_t words = static_cast<uint32_t>((bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t));
  auto* initial = pool.create(cmpbe_chunk_SINI{words, pool.createArray<uint32_t>(words)});
  std::span<uint8_t> storage(reinterpret_cast<uint8_t*>(initial->values), words * sizeof(uint32_t));
  std::fill(storage.begin(), storage.end(), 0);
  std::vector<uint32_t> pointers;
  clcc_constant_to_bytes(layout, value, storage, pointers, 0, false, true);
  symbol.sini = initial;
  for (uint32_t offset : pointers) pool.append(symbol.relo, symbol.nof_relo, {offset, kInitialValuePointer, 0});
}

}  // namespace

// The symbol starts without an address: the kernel entry gives images theirs, and for other
// symbols it is left open here. Size, space and description follow from `type`, so for images and
// samplers this must be the type from before the remapping to handles.
llvm::MDNode* clcc_add_symbol(llvm::StringRef name, llvm::Type* type, llvm::Module& module,
                              const llvm::Constant* initial) {
  const llvm::DataLayout& layout = module.getDataLayout();
  QuorSymbolBuilder builder = QuorSymbolBuilder::begin(module)
                                  .setName(name)
                                  .setAddress(kNoSymbolAddress)
                                  .setDataSize(allocation_size(type, layout))
                                  .setAddressSpace(symbol_space(type));
  if (initial) set_initial_value(*builder.current(), *initial, layout, getMetadataPool(module));
  cmpbe_chunk_TYPE description{};
  // A type without a description keeps the part made so far; the symbol is still whole.
  static_cast<void>(clcc_describe_type(type, layout, description, getMetadataPool(module)));
  builder.setBlock(&description);
  return builder.current().node();
}

int32_t clcc_build_kernel_entry(llvm::Function& kernel, llvm::Function& before_remap, clcc_param_load_builder& builder,
                                llvm::SmallVectorImpl<clcc_param_pair>& param_pairs, llvm::Function*& entry) {
  // Stays null on a refusal, and the caller tests it along with the status.
  entry = nullptr;
  llvm::Module& module = *kernel.getParent();
  llvm::LLVMContext& context = module.getContext();
  auto* function = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
                                          llvm::GlobalValue::ExternalLinkage, kernel.getName() + kEntrySuffix, module);
  builder.SetInsertPoint(llvm::BasicBlock::Create(context, "entry", function));
  llvm::SmallVector<llvm::Value*, 16> arguments;
  // Counts images alone, read-only and writable together: for the arguments (image a, int n, image
  // b), a gets clcc_image_slot(0) and b gets clcc_image_slot(1).
  uint32_t images = 0;
  for (llvm::Argument& argument : kernel.args()) {
    if (refusal(argument)) return CLCC_OUT_OF_HOST_MEMORY;
    unsigned index = argument.getArgNo();
    llvm::Argument& original = *before_remap.getArg(index);
    bool by_value = argument.hasByValAttr();
    // The symbol keeps the type from before the remapping, by which images and samplers are
    // recognised, whereas the loads below use the remapped argument's type.
    llvm::Type* symbol_type = by_value ? original.getParamByValType() : original.getType();
    std::string name = (kParamPrefix + llvm::Twine(index)).str();
    llvm::MDNode* symbol = clcc_add_symbol(name, symbol_type, module);
    // Images take fixed slots, which the runtime knows from their order; samplers are numbered by the code.
    if (clcc_is_image_type(original.getType())) SymbolRef(symbol)->address = clcc_image_slot(images++);
    if (clcc_is_image_type(original.getType()) || clcc_is_sampler_type(original.getType())) {
      arguments.push_back(handle_of(builder, module, original.getType(), symbol));
      continue;
    }
    if (!by_value) {
      arguments.push_back(builder.load(argument.getType(), symbol, 0, name));
      continue;
    }
    llvm::Type* structure = argument.getParamByValType();
    // Made even when it stays unwritten, because the kernel's parameter still needs a pointer.
    llvm::AllocaInst* copy = builder.CreateAlloca(structure, module.getDataLayout().getAllocaAddrSpace());
    // A struct that is only read is read from its symbol where it is used, and the copy stays unwritten.
    if (clcc_is_load_only_pointer(argument)) {
      // The caller must pass these pairs to clcc_expand_load_offsets, or the kernel would read the
      // unwritten copy.
      param_pairs.push_back({&argument, symbol});
    } else {
      builder.CreateStore(builder.load(structure, symbol, 0, name), copy);
    }
    arguments.push_back(builder.CreatePointerCast(copy, argument.getType()));
    // The copy above already is the kernel's own, so the call passes a plain pointer. This comes
    // last because the by-value type is read from the attribute.
    argument.removeAttr(llvm::Attribute::ByVal);
  }
  builder.CreateCall(kernel.getFunctionType(), &kernel, arguments);
  builder.CreateRetVoid();
  entry = function;
  return CLCC_SUCCESS;
}

}  // namespace quor
