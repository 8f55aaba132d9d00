// Image reads and writes as GPU intrinsics. An image is a 32-bit handle here:
//
//   %v = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(i32 %image, i32 %sampler, <2 x float> %c)
//     =>   %v = call <4 x float> @llvm.vestrel.1645...(float %c.x, float %c.y, i64 <word>, i32 %sampler, i32 %image)
//
//   %v = call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(i32 %image, <2 x i32> %c)
//     =>   %a = call <3 x i32> @llvm.vestrel.1537(<2 x i16> %xy, <2 x i16> %zw, i32 %image + 1, i32 <table>)
//          %v = call <4 x float> @llvm.vestrel.1509...(%a.0, %a.1, %a.2)
#include "compiler/opencl/kernels/image_calls.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/program/intrinsic_builder.h"

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::TextureWord;

// Replaces calls of OpenCL image functions with GPU intrinsics. clcc_rewrite_image_calls visits
// the direct calls of a function, and rewrite_call sorts them by demangled name. Writes and
// two-argument reads go in two stages, an address from packed 16-bit coordinates and then a store
// or load; other reads become a single texture call. The parameter codes of the name give the
// image's shape, the data type gives the result kind. Separately,
// clcc_replace_image_index_conversions redirects the image-to-index conversions to small functions
// it creates in the module.
constexpr llvm::StringLiteral kIndexConversion = "_Z28__gpu_convert_image_to_index";
constexpr llvm::StringLiteral kIndexFunction = "__gpu_convert_image_to_index_";
// The length in front already counts the access suffix added later: "ocl_image2d" has 11
// characters and "_ro" 3, hence 14. Each suffix has two letters, so one length serves them all.
constexpr llvm::StringLiteral kImageTypeNames[] = {
    "14ocl_image1d",       "20ocl_image1d_array", "21ocl_image1d_buffer", "14ocl_image2d",
    "20ocl_image2d_array", "14ocl_image3d",       "20ocl_image2d_depth",  "26ocl_image2d_array_depth"};
struct AccessSuffix {
  llvm::StringLiteral suffix;
  bool read;
};
// A read-write image counts as written here and gets the "w" index function.
constexpr AccessSuffix kAccessSuffixes[] = {{"ro", true}, {"wo", false}, {"rw", false}};

constexpr llvm::StringLiteral kReadPrefix = "read_image";
constexpr llvm::StringLiteral kArrayReadPrefix = "__vestrel_read_image_array";
constexpr llvm::StringLiteral kWritePrefix = "write_image";
// The reads of signed integers; every other read of integers is unsigned.
constexpr llvm::StringLiteral kSignedReads[] = {"_Z11read_imagei", "_Z27__vestrel_read_image_arrayi"};

constexpr unsigned kComponents = 4;
constexpr unsigned kCoordinateBits = 16;
constexpr unsigned kReadIndexOffset = 1;  // A read goes through the slot after the image's own.
// The image table of GPUs with resource tables; others name none.
constexpr uint32_t kImageTable = 2;
constexpr uint32_t kNoTable = 0xFFFFFFFF;
// These table numbers go into the texture word of a sampled read; kImageTable goes to the address
// intrinsic instead. The two paths do not share them.
constexpr uint8_t kSamplerTable = 4;
constexpr uint8_t kTextureTable = 3;

enum class ResultKind { Float, Half, Signed, Unsigned };

// The intrinsics and texture format for one result kind. Each kind has its own address intrinsic,
// while load and store differ just for unsigned integers.
struct KindIntrinsics {
  ResultKind kind;
  Id address;
  Id load;
  Id store;
  gpu::TextureResultFormat format;
};

constexpr KindIntrinsics kKinds[] = {
    {ResultKind::Float, Id::ImageAddressF32, Id::LoadConverted, Id::StoreConverted, gpu::TextureResultFormat::F32},
    {ResultKind::Half, Id::ImageAddressF16, Id::LoadConverted, Id::StoreConverted, gpu::TextureResultFormat::F16},
    {ResultKind::Signed, Id::ImageAddressS32, Id::LoadConverted, Id::StoreConverted, gpu::TextureResultFormat::I32},
    {ResultKind::Unsigned, Id::ImageAddressU32, Id::LoadConvertedUnsigned, Id::StoreConvertedUnsigned,
     gpu::TextureResultFormat::U32},
};

const KindIntrinsics& intrinsics_of(ResultKind kind) {
  for (const KindIntrinsics& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // kKinds has a row for each ResultKind, so this return is there for the compiler's sake; a new
  // kind without a row would be treated as Float.
  return kKinds[0];
}

// The image's shape, from its parameter code.
struct ImageShape {
  unsigned dimensions;
  bool arrayed;
};

ImageShape shape_of(uint32_t code) {
  auto image = static_cast<clcc_param_code>(code);
  switch (image) {
    case clcc_param_code::Image1d:
    case clcc_param_code::Image1dBuffer: return {1, false};
    case clcc_param_code::Image1dArray: return {1, true};
    case clcc_param_code::Image2d:
    case clcc_param_code::Image2dDepth: return {2, false};
    case clcc_param_code::Image2dArray:
    case clcc_param_code::Image2dArrayDepth: return {2, true};
    // Any code not named above counts as three-dimensional and not arrayed.
    default: return {3, false};
  }
}

// LLVM integers carry no sign, so the caller must supply it from the function's name; for floating
// types it is ignored. Half is tested first because isFloatingPointTy holds for it as well.
ResultKind kind_of(llvm::Type* type, bool isUnsigned) {
  llvm::Type* element = type->getScalarType();
  if (element->isHalfTy()) return ResultKind::Half;
  if (element->isFloatingPointTy()) return ResultKind::Float;
  return isUnsigned ? ResultKind::Unsigned : ResultKind::Signed;
}

bool has_tables(const gpu::cmpbep_hw_features& features) { return features.has(gpu::Feature::ShaderResourceTables); }

uint32_t image_table(const gpu::cmpbep_hw_features& features) { return has_tables(features) ? kImageTable : kNoTable; }

// The first stage: the address of the texel.
llvm::Value* image_address(QuorIntrinsicBuilder& builder, llvm::CallInst& call, const clcc_builtin_name& name,
                           ResultKind kind, llvm::Value* index, const gpu::cmpbep_hw_features& features) {
  std::array<llvm::Value*, 2> packed = clcc_image_packed_coordinates(call, name, features);
  return builder.createCall(intrinsics_of(kind).address,
                            {packed[0], packed[1], index, builder.getInt32(image_table(features))});
}

// Reads without a sampler: the address intrinsic gives a vector, and the load takes its elements
// as separate operands. For handle 10 the address is asked for with index 11.
void rewrite_unsampled_read(QuorIntrinsicBuilder& builder, llvm::CallInst& call, const clcc_builtin_name& name,
                            ResultKind kind, const gpu::cmpbep_hw_features& features) {
  llvm::Value* handle = call.getArgOperand(0);
  llvm::Value* index = builder.CreateAdd(handle, llvm::ConstantInt::get(handle->getType(), kReadIndexOffset));
  llvm::Value* address = image_address(builder, call, name, kind, index, features);
  llvm::SmallVector<llvm::Value*, 3> words;
  unsigned count = llvm::cast<llvm::FixedVectorType>(address->getType())->getNumElements();
  for (unsigned element = 0; element < count; ++element)
    words.push_back(builder.CreateExtractElement(address, element));
  llvm::Value* value = builder.createCall(intrinsics_of(kind).load, words, call.getType());
  // The uses must move to the new value before the call is erased, since LLVM does not allow
  // erasing an instruction that still has uses.
  call.replaceAllUsesWith(value);
  call.eraseFromParent();
}

void rewrite_sampled_read(QuorIntrinsicBuilder& builder, llvm::CallInst& call, const clcc_builtin_name& name,
                          ResultKind kind, const gpu::cmpbep_hw_features& features) {
  ImageShape shape = shape_of(name.paramCodes[0]);
  // The sampler is argument 1, so the coordinate is argument 2. Reordering is asked for, so that
  // c[2] is z and c[3] the layer whatever the GPU.
  std::array<llvm::Value*, kComponents> c = clcc_image_coordinates(call, name, 2, true, features);
  bool floating = c[0]->getType()->isFloatingPointTy();
  if (floating) {
    // The third coordinate travels as the bits of the float in an i32: 0.5 is passed as
    // 0x3F000000.
    c[2] = builder.CreateBitCast(c[2], builder.getInt32Ty());
    // On this family the layer is passed as an integer; elsewhere it stays a float.
    if (features.has(gpu::Feature::Family_vestrel)) c[3] = builder.CreateFPToSI(c[3], builder.getInt32Ty());
  }
  // The order is x, y, sampler, image, then z, level and layer where they apply. A fetch from a 2D
  // array thus has x, y, sampler, image, 0, layer, and a sampled 2D read just the first four. For
  // a 1D image y is 0.
  llvm::SmallVector<llvm::Value*, 8> operands = {c[0], c[1], call.getArgOperand(1), call.getArgOperand(0)};
  if (shape.dimensions == 3) operands.push_back(c[2]);
  if (!floating) operands.push_back(builder.getInt32(0));  // The level of a fetch.
  if (shape.arrayed) operands.push_back(c[3]);
  bool integers = kind == ResultKind::Signed || kind == ResultKind::Unsigned;
  // Integer results are requested as four floats and cast back below. The bit cast changes no
  // bits; the result format in the word says what they hold.
  llvm::Type* result = integers ? llvm::FixedVectorType::get(builder.getFloatTy(), kComponents) : call.getType();
  TextureWord word =
      TextureWord()
          .set(TextureWord::kOperation, floating ? gpu::TextureOperation::Sample : gpu::TextureOperation::Fetch)
          .set(TextureWord::kArray, shape.arrayed)
          .set(TextureWord::kDimensions, static_cast<uint8_t>(shape.dimensions))
          .set(TextureWord::kResultFormat, intrinsics_of(kind).format)
          .set(TextureWord::kSamplerTable, has_tables(features) ? kSamplerTable : TextureWord::kDynamicTable)
          .set(TextureWord::kTextureTable, has_tables(features) ? kTextureTable : TextureWord::kDynamicTable);
  // Float coordinates sample with the level mode Zero and so need no level operand; integer
  // coordinates fetch a texel and were given level 0 above.
  if (floating) {
    word.set(TextureWord::kLodMode, gpu::LodMode::Zero);
  } else {
    word.set(TextureWord::kFetchMode, gpu::FetchMode::Texel);
  }
  llvm::Value* value = builder.createTextureCall(result, word, operands);
  if (integers && value->getType() != call.getType()) value = builder.CreateBitCast(value, call.getType());
  call.replaceAllUsesWith(value);
  call.eraseFromParent();
}

void rewrite_write(QuorIntrinsicBuilder& builder, llvm::CallInst& call, const clcc_builtin_name& name,
                   const gpu::cmpbep_hw_features& features) {
  llvm::Value* data = call.getArgOperand(2);
  // The data is the last parameter, so its code tells unsigned from signed, which the LLVM type
  // cannot.
  bool isUnsigned = name.paramCodes.back() == static_cast<uint32_t>(clcc_param_code::Unsigned);
  ResultKind kind = kind_of(data->getType(), isUnsigned);
  // A write uses the image's handle as its index, without the offset that a read adds. The store
  // then takes the address vector whole.
  llvm::Value* address = image_address(builder, call, name, kind, call.getArgOperand(0), features);
  builder.createCall(intrinsics_of(kind).store, {data, address});
  call.eraseFromParent();
}

void rewrite_call(llvm::CallInst& call, const llvm::Function& callee, const gpu::cmpbep_hw_features& features) {
  clcc_builtin_name name;
  llvm::StringRef symbol = callee.getName();
  // The rewriters read paramCodes[0] and paramCodes.back() without a test of their own, so a name
  // with no parameters must stop here.
  if (!clcc_parse_builtin_mangled_name(symbol, name) || name.paramCodes.empty()) return;
  llvm::StringRef base = name.base();
  bool read = base.startswith(kReadPrefix) || base.startswith(kArrayReadPrefix);
  bool write = base.startswith(kWritePrefix);
  // A read that has a body is left as an ordinary call; a write is replaced whether or not it has
  // one.
  if ((read && !callee.isDeclaration()) || (!read && !write)) return;
  QuorIntrinsicBuilder builder(&call);
  if (write) {
    rewrite_write(builder, call, name, features);
    return;
  }
  // The mangled symbol is compared, not the base name. The length in it keeps the signed and
  // unsigned reads apart: read_imageui starts with "_Z12" and does not match "_Z11read_imagei".
  bool isSigned = llvm::any_of(kSignedReads, [&](llvm::StringRef prefix) { return symbol.startswith(prefix); });
  ResultKind kind = kind_of(call.getType(), !isSigned);
  // Two arguments are image and coordinate. With more, a sampler stands between them.
  if (call.arg_size() == 2) {
    rewrite_unsampled_read(builder, call, name, kind, features);
  } else {
    rewrite_sampled_read(builder, call, name, kind, features);
  }
}

}  // namespace

// Makes the module's function that turns a 32-bit image handle into a 16-bit index by keeping the
// low half: 0x00010005 gives 5. `kernel` serves to find the module and is not changed.
void clcc_create_image_index_function(llvm::Function* kernel, bool read) {
  llvm::Module& module = *kernel->getParent();
  llvm::LLVMContext& context = module.getContext();
  std::string name = (kIndexFunction + (read ? "r" : "w")).str();
  auto* type = llvm::FunctionType::get(llvm::Type::getInt16Ty(context), {llvm::Type::getInt32Ty(context)}, false);
  auto* function = llvm::cast<llvm::Function>(module.getOrInsertFunction(name, type).getCallee());
  function->addFnAttr(llvm::Attribute::AlwaysInline);
  // A function that already has a body is kept, so calling this for several kernels of one module
  // does not append a second entry block.
  if (!function->isDeclaration()) return;
  llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", function));
  builder.CreateRet(builder.CreateTrunc(function->getArg(0), builder.getInt16Ty()));
}

void clcc_replace_image_index_conversions(llvm::Function* kernel) {
  // Both functions must exist before the loop, which looks them up by name and uses the result
  // without a null test.
  clcc_create_image_index_function(kernel, true);
  clcc_create_image_index_function(kernel, false);
  llvm::Module& module = *kernel->getParent();
  for (llvm::StringRef type : kImageTypeNames) {
    for (const AccessSuffix& access : kAccessSuffixes) {
      // The name is put together as, for example,
      // "_Z28__gpu_convert_image_to_index14ocl_image2d_ro". Most modules need few of these
      // combinations, and those not found are passed over.
      llvm::Function* conversion = module.getFunction((kIndexConversion + type + "_" + access.suffix).str());
      if (!conversion) continue;
      llvm::Function* index = module.getFunction((kIndexFunction + (access.read ? "r" : "w")).str());
      // The conversion may be declared with another type than i32 to i16, so the replacement is
      // cast to keep its uses well typed. The whole module is affected, not just `kernel`, and the
      // old function stays behind without uses.
      conversion->replaceAllUsesWith(llvm::ConstantExpr::getBitCast(index, conversion->getType()));
    }
  }
}

void clcc_rewrite_image_calls(llvm::Function* function, const gpu::cmpbep_hw_features& features) {
  // The iterator moves on before the body runs, because a rewrite erases the current call.
  for (llvm::Instruction& instruction : llvm::make_early_inc_range(llvm::instructions(*function))) {
    auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
    if (!call) continue;
    llvm::Value* called = call->getCalledOperand();
    auto* callee = llvm::dyn_cast<llvm::Function>(called->stripPointerCasts());
    // A call through a cast is skipped: its arguments need not have the types that the function's
    // name promises.
    if (!callee || callee != called) continue;
    rewrite_call(*call, *callee, features);
  }
}

// Splits a coordinate into four values of its element type, with zero for those it lacks. A scalar
// x gives {x, 0, 0, 0}. When reordered, the layer of an array image moves to the last place: (5,
// 2) on a 1D array becomes {5, 0, 0, 2}, and (5, 6, 2) on a 2D array {5, 6, 0, 2}.
std::array<llvm::Value*, 4> clcc_image_coordinates(llvm::CallInst& call, const clcc_builtin_name& name,
                                                   unsigned argument, bool reorder,
                                                   const gpu::cmpbep_hw_features& features) {
  constexpr unsigned kUsedComponents = 3;  // A fourth component of a coordinate carries nothing.
  llvm::IRBuilder<> builder(&call);
  llvm::Value* coordinate = call.getArgOperand(argument);
  llvm::Type* element = coordinate->getType()->getScalarType();
  llvm::Value* zero = llvm::Constant::getNullValue(element);
  std::array<llvm::Value*, kComponents> c = {coordinate, zero, zero, zero};
  if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType())) {
    unsigned used = std::min(vector->getNumElements(), kUsedComponents);
    for (unsigned index = 0; index < used; ++index) c[index] = builder.CreateExtractElement(coordinate, index);
  }
  // Without `reorder`, GPUs that lack resource tables keep the layer right after the coordinates,
  // so (5, 6, 2) stays {5, 6, 2, 0}. With tables the layer is moved in either case.
  if (!reorder && !has_tables(features)) return c;
  auto image = static_cast<clcc_param_code>(name.paramCodes[0]);
  if (image == clcc_param_code::Image1dArray) return {c[0], zero, zero, c[1]};
  if (image == clcc_param_code::Image2dArray || image == clcc_param_code::Image2dArrayDepth)
    return {c[0], c[1], zero, c[2]};
  return c;
}

// Packs the coordinate of an unsampled read or a write, which is argument 1 in both, into two <2 x
// i16> vectors: components 0 and 1, then 2 and 3. A 2D coordinate (5, 6) gives <5, 6> and <0, 0>.
std::array<llvm::Value*, 2> clcc_image_packed_coordinates(llvm::CallInst& call, const clcc_builtin_name& name,
                                                          const gpu::cmpbep_hw_features& features) {
  std::array<llvm::Value*, kComponents> c = clcc_image_coordinates(call, name, 1, false, features);
  llvm::IRBuilder<> builder(&call);
  llvm::Type* narrow = builder.getIntNTy(kCoordinateBits);
  for (llvm::Value*& component : c) {
    // Just the low 16 bits of a component survive, so 70000 would become 4464.
    if (component->getType()->getScalarSizeInBits() > kCoordinateBits)
      component = builder.CreateTrunc(component, narrow);
  }
  std::array<llvm::Value*, 2> packed;
  for (unsigned half = 0; half < 2; ++half) {
    llvm::Value* vector = builder.CreateVectorSplat(2, llvm::ConstantInt::get(narrow, 0));
    vector = builder.CreateInsertElement(vector, c[2 * half], uint64_t{0});
    packed[half] = builder.CreateInsertElement(vector, c[2 * half + 1], uint64_t{1});
  }
  return packed;
}

}  // namespace quor
