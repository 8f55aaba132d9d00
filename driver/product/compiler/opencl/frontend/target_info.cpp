// The front end's description of the GPU: the widths of the types, the map of language address spaces to the GPU's,
// and the data layout.

#include "compiler/opencl/frontend/target_info.h"

#include <clang/Basic/MacroBuilder.h>
#include <memory>

#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

constexpr unsigned kLongBits = 64;
constexpr unsigned kLargestAtomicBits = 64;
constexpr unsigned kSuitableAlignBits = 128;

constexpr const char* kLayout32 = "e-m:e-p:32:32-i8:8-i16:16-i32:32-i64:64-i128:128-n8:16:32:64-p8:32:32";
constexpr const char* kLayout64 = "e-m:e-i8:8-i16:16-i32:32-i64:64-i128:128-n8:16:32:64-p8:32:32";

// From each language address space to the GPU's.
constexpr clang::LangASMap kAddressSpaceMap = {
    AddressSpace::Private,   // Default
    AddressSpace::Global,    // opencl_global
    AddressSpace::Local,     // opencl_local
    AddressSpace::Constant,  // opencl_constant
    AddressSpace::Private,   // opencl_private
    AddressSpace::Generic,   // opencl_generic
    AddressSpace::Global,    // opencl_global_device
    AddressSpace::Global,    // opencl_global_host
    0,                       // cuda_device
    0,                       // cuda_constant
    0,                       // cuda_shared
    AddressSpace::Global,    // sycl_global
    AddressSpace::Global,    // sycl_global_device
    AddressSpace::Global,    // sycl_global_host
    AddressSpace::Local,     // sycl_local
    AddressSpace::Private,   // sycl_private
    0,                       // ptr32_sptr
    0,                       // ptr32_uptr
    0,                       // ptr64
};

constexpr const char* kClaimedExtensions[] = {
    "cl_khr_3d_image_writes",
    "cl_khr_byte_addressable_store",
    "cl_khr_fp16",
    "cl_khr_fp64",
    "cl_khr_global_int32_base_atomics",
    "cl_khr_global_int32_extended_atomics",
    "cl_khr_int64_base_atomics",
    "cl_khr_int64_extended_atomics",
    "cl_khr_local_int32_base_atomics",
    "cl_khr_local_int32_extended_atomics",
    "cl_oxu_core_id",
    "cl_oxu_printf",
    "cl_oxu_thread_limit_hint",
};

// The front end's factory is the only writer of a description's options, and it knows no GPU. An explicit
// instantiation may name a private member; this one hands out a pointer to that member.
using TargetOptionsMember = std::shared_ptr<clang::TargetOptions> clang::TargetInfo::*;
TargetOptionsMember target_options_member();

template <TargetOptionsMember Member>
struct TargetOptionsAccess {
  friend TargetOptionsMember target_options_member() { return Member; }
};
template struct TargetOptionsAccess<&clang::TargetInfo::TargetOpts>;

}  // namespace

VestrelTargetInfo::VestrelTargetInfo(const llvm::Triple& triple, unsigned pointer_width) : TargetInfo(triple) {
  BigEndian = false;
  TLSSupported = false;
  PointerWidth = PointerAlign = pointer_width;
  LongWidth = LongAlign = LongLongWidth = LongLongAlign = kLongBits;
  MaxAtomicPromoteWidth = MaxAtomicInlineWidth = kLargestAtomicBits;
  SuitableAlign = kSuitableAlignBits;
  bool narrow = pointer_width == 32;
  SizeType = narrow ? UnsignedInt : UnsignedLong;
  PtrDiffType = IntPtrType = narrow ? SignedInt : SignedLong;
  IntMaxType = Int64Type = SignedLongLong;
  AddrSpaceMap = &kAddressSpaceMap;
  UseAddrSpaceMapMangling = true;
  if (pointer_width == 32) resetDataLayout(kLayout32);
  if (pointer_width == 64) resetDataLayout(kLayout64);
}

void VestrelTargetInfo::getTargetDefines(const clang::LangOptions& options, clang::MacroBuilder& builder) const {
  // The three forms of a system name: plain only in GNU mode, which leaves the user's namespace alone otherwise.
  if (options.GNUMode) builder.defineMacro("vestrel");
  builder.defineMacro("__vestrel");
  builder.defineMacro("__vestrel__");
  builder.defineMacro("vestrel_");
  builder.defineMacro("__VESTREL__");
}

void VestrelTargetInfo::setSupportedOpenCLOpts() {
  for (const char* name : kClaimedExtensions) getSupportedOpenCLOpts()[name] = true;
}

clang::LangAS VestrelTargetInfo::getOpenCLTypeAddrSpace(clang::OpenCLTypeKind kind) const {
  switch (kind) {
    case clang::OCLTK_ClkEvent:
    case clang::OCLTK_Queue:
    case clang::OCLTK_ReserveID: return clang::LangAS::opencl_global;
    case clang::OCLTK_Sampler: return clang::LangAS::opencl_constant;
    default: return TargetInfo::getOpenCLTypeAddrSpace(kind);
  }
}

const char* clcc_frontend_triple(unsigned address_bits) {
  return address_bits == 32 ? "spir-unknown-unknown" : "spir64-unknown-unknown";
}

clang::TargetInfo* clcc_create_target_info(clang::DiagnosticsEngine& diagnostics,
                                           const std::shared_ptr<clang::TargetOptions>& options,
                                           unsigned address_bits) {
  auto target = std::make_unique<VestrelTargetInfo>(llvm::Triple(options->Triple), address_bits);
  target.get()->*target_options_member() = options;
  target->setSupportedOpenCLOpts();
  target->setMaxAtomicWidth();
  if (!target->validateTarget(diagnostics)) return nullptr;
  return target.release();
}

}  // namespace quor
