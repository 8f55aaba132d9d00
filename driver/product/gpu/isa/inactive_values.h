// What an inactive lane supplies to an instruction that reads another lane of its cluster.
#pragma once

#include <cstdint>
#include <utility>

#include "gpu/isa/enumerations.h"

namespace quor::gpu::isa {

// The identities of the reductions, each in the format of its lanes, in the order of the members of the family
// `inactive`: a position here is what the compiler encodes, and a member what the instruction holds.
inline constexpr std::pair<ModId, uint32_t> kInactiveValues[] = {
    {ModId::zero, 0},
    {ModId::umax, 0xFFFFFFFF},
    {ModId::i1, 1},
    {ModId::v2i1, 0x00010001},
    {ModId::smin, 0x80000000},
    {ModId::smax, 0x7FFFFFFF},
    {ModId::v2smin, 0x80008000},
    {ModId::v2smax, 0x7FFF7FFF},
    {ModId::v4smin, 0x80808080},
    {ModId::v4smax, 0x7F7F7F7F},
    {ModId::f1, 0x3F800000},
    {ModId::v2f1, 0x3C003C00},
    {ModId::infn, 0xFF800000},
    {ModId::inf, 0x7F800000},
    {ModId::v2infn, 0xFC00FC00},
    {ModId::v2inf, 0x7C007C00},
};

}  // namespace quor::gpu::isa
