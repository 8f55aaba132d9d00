// The rewriting of built-in calls that the two built-in passes share: the rewriters of whole families of calls, the
// lowering of one call at a time, and the intrinsics that replace built-ins.
//
// Every rewrite builds its instructions just before the call, with the call's debug location; constants fold as the IR
// builder folds them; the new value takes the uses of the call, which is erased. Declarations always stay.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>

#include <optional>

#include "compiler/opencl/builtin_name.h"
#include "compiler/program/intrinsics.h"

namespace llvm {
class CallInst;
class DataLayout;
class Module;
}  // namespace llvm

namespace quor {

struct clcc_options;

// One of LLVM's own intrinsics, or one of the GPU's.
struct BuiltinIntrinsic {
  llvm::Intrinsic::ID generic = llvm::Intrinsic::not_intrinsic;
  VestrelIntrinsic target = VestrelIntrinsic::None;

  constexpr BuiltinIntrinsic() = default;
  constexpr BuiltinIntrinsic(llvm::Intrinsic::ID id) : generic(id) {}
  constexpr BuiltinIntrinsic(VestrelIntrinsic id) : target(id) {}

  constexpr explicit operator bool() const {
    return generic != llvm::Intrinsic::not_intrinsic || target != VestrelIntrinsic::None;
  }
  constexpr bool operator==(const BuiltinIntrinsic&) const = default;
};

// How many overloaded types the intrinsic takes.
unsigned overloadCount(BuiltinIntrinsic id);
inline bool isOverloaded(BuiltinIntrinsic id) { return overloadCount(id) != 0; }
// The declaration, added to the module when it is new. `overloads` may hold more types than the intrinsic takes.
llvm::Function* getDeclaration(llvm::Module& module, BuiltinIntrinsic id, llvm::ArrayRef<llvm::Type*> overloads = {});

// A builder before `call`, with its debug location.
class BuiltinBuilder : public llvm::IRBuilder<> {
 public:
  explicit BuiltinBuilder(llvm::CallInst& call);
};

// `value` takes the uses of `call`, and the name too when `takeName` and it is an instruction; the call is erased.
void replaceCall(llvm::CallInst& call, llvm::Value* value, bool takeName = false);

// The element type of a vector, or the type itself.
inline llvm::Type* scalarOf(llvm::Type* type) { return type->getScalarType(); }
// The lanes of a vector, or 1.
unsigned laneCount(llvm::Type* type);

// The rounding suffix of a conversion or of a half-precision store.
enum class Rounding : uint8_t { None, NearestEven, TowardZero, Up, Down };

// What the name of a conversion built-in says beyond its types.
struct ConversionName {
  bool destinationUnsigned = false;    // "convert_u...", or "convert_size_t".
  bool saturate = false;               // "_sat"
  Rounding rounding = Rounding::None;  // By the first "_rt"; none for a character other than e, z, p and n.
};
ConversionName parseConversionName(llvm::StringRef base);

// Rewriters of every call of one declared built-in; true when they changed the module. Each element is a direct call
// of the declaration, and types that all calls share are taken from the first.
using BuiltinCallRewriter = bool (*)(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);

bool rewriteRelationalCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteSelectCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteSubGroupBarrierCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteAsTypeCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteAsTypeCall(llvm::CallInst& call, llvm::Type* source, llvm::Type* destination);
bool rewriteConvertCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteVloadCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteVstoreCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);
bool rewriteVstoreHalfCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name);

// Lowering of one call; true when it replaced the call. The sequence form runs in the optimisation passes, the
// link-time form while the built-in library is linked.
bool lowerBuiltinCall(llvm::CallInst& call, const clcc_builtin_name& name, const clcc_options* options);
bool lowerLinkTimeBuiltinCall(llvm::CallInst& call, const clcc_builtin_name& name, const clcc_options* options);

// mul24, mad24, upsample, unsigned abs, mul_hi and mad_hi below 64 bits. False for every other name.
bool lowerIntegerBuiltin(llvm::CallInst& call, const clcc_builtin_name& name);
bool lowerAnyAll(llvm::CallInst& call, llvm::StringRef baseName);

// Conversions into floating point, between integers and narrowing between floating-point types.
bool lowerConvert(llvm::CallInst& call, const clcc_builtin_name& name);

// A conversion on its way through lowerConvert; `source` and its type change as intermediate steps are made.
struct ConversionInfo {
  llvm::StringRef name;
  llvm::Value* source = nullptr;
  llvm::Type* sourceType = nullptr;
  llvm::Type* destType = nullptr;
  unsigned sourceBits = 0;
  unsigned destBits = 0;
  unsigned lanes = 1;
  bool narrowing = false;
  bool widening = false;
  bool sourceSigned = true;
  bool destSigned = true;
  bool saturate = false;
  bool nearestEven = false;  // A floating-point destination without a rounding suffix, or with "_rte".
};

struct ConversionIntrinsic {
  VestrelIntrinsic id;
  unsigned index;  // The row of the rounding tables.
};
// The converting intrinsic by the name's rounding suffix, or the row of rounding to odd with `fifthEntry`.
ConversionIntrinsic selectConversionIntrinsic(llvm::StringRef name, llvm::Type* sourceType, bool sourceSigned,
                                              llvm::Type* destType, bool fifthEntry);
// x clamped before `call` at 0 for a signed source, at the result's largest signed value for an unsigned one.
llvm::Value* clampAtSignBoundary(llvm::CallInst& call, llvm::Value* x, bool sourceSigned);
// The narrowing of `info`'s source between floating-point types; none unless it narrows without saturation.
llvm::Value* narrowFloatConversion(llvm::IRBuilderBase& builder, ConversionInfo& info);

// The address-space queries of generic pointers, and the space into which each tells that a pointer points.
struct clcc_address_space_query {
  llvm::StringLiteral name;
  unsigned address_space;
};
inline constexpr clcc_address_space_query clcc_to_address_space_table[] = {
    {"__to_global", 1},
    {"__to_local", 3},
    {"__to_private", 0},
};
// The query of `name`, or none.
const clcc_address_space_query* clcc_find_address_space_query(llvm::StringRef name);

// __to_global, __to_local and __to_private, by address range. The code goes before the call in its own block. For
// __to_local and __to_private, `inSegment`, when given, receives the test of the segment: the offset of the segment's
// first byte is its null pointer, so only that test tells whether the pointer lies there. For __to_global it receives
// null: no global object lies at the null address.
bool lowerAddressSpaceQuery(llvm::CallInst& call, llvm::StringRef baseName, llvm::Value** inSegment = nullptr);
// Whether the call's first argument lies in the segment that begins at `baseIntrinsic` and whose size `sizeSymbol`
// holds: an i1.
llvm::Value* emitSegmentTest(llvm::CallInst& call, const llvm::DataLayout& layout, VestrelIntrinsic baseIntrinsic,
                             llvm::StringRef sizeSymbol);

bool lowerShuffle(llvm::CallInst& call, llvm::StringRef baseName, const clcc_options* options);

bool lowerSubGroupBuiltin(llvm::CallInst& call, llvm::StringRef baseName, const clcc_options* options);
bool lowerLaneIntrinsic(llvm::CallInst& call, llvm::StringRef baseName, unsigned laneClass);

// The call replaced by one of intrinsic `id` with the call's arguments, scalars broadcast to the result's lanes when
// `splatScalars`.
void replaceWithIntrinsic(llvm::CallInst& call, BuiltinIntrinsic id, bool splatScalars);
void replaceWithIntrinsicCall(llvm::CallInst& call, BuiltinIntrinsic id, llvm::ArrayRef<llvm::Value*> args);
void lowerBitselect(llvm::CallInst& call, llvm::StringRef baseName);

// How a built-in of the intrinsic table picks among its three intrinsics.
enum class IntrinsicRule : uint8_t {
  Always = 0,       // signedId, whatever the types.
  OwnRule = 1,      // clamp, pown and powr, frexp, bitselect.
  BySign = 2,       // floatId for a floating-point result, else by the sign of the first parameter.
  ByFloatType = 3,  // floatId when the first argument's type is accepted.
  ByFastMath = 4,   // signedId, unsignedId or floatId by the fast-math mode.
};

// The floating-point types that a rule accepts.
enum FloatTypeBit : uint8_t { kHalfBit = 1, kFloatBit = 2, kDoubleBit = 4 };

struct IntrinsicBuiltinEntry {
  BuiltinIntrinsic signedId;
  BuiltinIntrinsic unsignedId;
  BuiltinIntrinsic floatId;
  IntrinsicRule kind = IntrinsicRule::Always;
  uint8_t fpTypeMask = 0;
  bool splatScalars = false;
};

// The entry of a built-in's base name, or none.
const IntrinsicBuiltinEntry* intrinsicBuiltinTable(llvm::StringRef baseName);
// Whether the scalar type of `type` is a floating-point type of `fpTypeMask`.
bool acceptsFloatType(uint8_t fpTypeMask, llvm::Type* type);

}  // namespace quor
