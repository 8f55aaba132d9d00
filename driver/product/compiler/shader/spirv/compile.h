// The entry of the SPIR-V front-end: one module into the LIR of a compile context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "compiler/shader/lir/context.h"

struct VkSpecializationInfo;

namespace quor {

// What `cmpbep_spirv_compile` returns.
enum class spirv_compile_result : int { Ok = 0, OutOfMemory = 2, Failed = 3 };

// Reads, validates and translates the module (words in host byte order) for the context's stage, from the entry
// point of that name. `specialization` may be null. The messages of a failure are in the context's log; the LIR made
// so far stays in the context, which the caller then discards.
spirv_compile_result cmpbep_spirv_compile(cmpbep_context& context, std::span<const uint32_t> words,
                                          const char* entry_name, const VkSpecializationInfo* specialization);

// Reverses the bytes of each word, for a module written in the other byte order.
void cmpbep_spirv_byteswap_words(uint32_t* words, size_t count);

}  // namespace quor
