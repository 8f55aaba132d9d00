// Reads one SPIR-V module for the translator, in three passes:
//
// 1. over the whole module: checks each instruction's length and operands, records and validates everything outside
//    function bodies, and declares every function with its blocks;
// 2. over the bodies of the functions that the entry point reaches, in the order in which calls find them;
// 3. over the whole module again: completes the phis, finishes the entry point and applies LocalSizeId.
//
// The words come from applications and pipeline caches: any of them may be wrong, and the reader fails cleanly
// without reading past them.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/translator.h"

namespace quor {

inline constexpr uint32_t kSpirvMagic = 0x07230203;
inline constexpr uint32_t kSpirvHeaderWords = 5;
// The header word that holds the id bound.
inline constexpr uint32_t kSpirvBoundWord = 3;
// An instruction's first word: its word count above its opcode.
inline constexpr uint32_t kSpirvOpcodeMask = 0xFFFF;
inline constexpr uint32_t kSpirvWordCountShift = 16;

// True when the whole module was read and translated. The module arena and the id table live only for the call.
bool cmpbep_spirv_read_module(spirv_reader& reader, std::span<const uint32_t> words);

// A copy of the module whose ids are 1, 2, 3... in the order of their first appearance, or null when the module
// cannot be renumbered (then it is read as it is).
std::span<uint32_t> cmpbep_spirv_renumber_ids(std::span<const uint32_t> words, essl_mempool& arena);

}  // namespace quor
