// Constant samplers of a kernel module: the front end makes each one a call of "__translate_sampler_initializer" with
// the sampler's bits; here each becomes a symbol of the kernel's object that holds them, and the code reads its index.
#pragma once

#include <cstdint>

namespace llvm {
class Function;
class Type;
}  // namespace llvm

namespace quor {

inline constexpr const char* kSamplerInitializerName = "__translate_sampler_initializer";

// Rewrites the initialiser calls of `function`, naming their symbols "__sampler" and `sampler_count`, which grows by
// one a call. `sampler_type` is the type of a sampler before samplers became handles.
void clcc_lower_sampler_initialisers(llvm::Function& function, llvm::Type* sampler_type, uint32_t& sampler_count);

}  // namespace quor
