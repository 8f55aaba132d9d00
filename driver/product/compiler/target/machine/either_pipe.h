// Instructions that may run on either pipe. The pipe balancer makes them of instructions that only one pipe runs; each
// stands for its base instruction, and the other pipe runs an instruction of another opcode that computes the same.
// The clause former picks the slot, and with it the form (scheduling/other_pipe_forms.h):
//
//   FMUL_F32_EITHER_PIPE r1, r0, 0x41000000   =>   *FMUL_F32 r1, r0, 0x41000000   or   +LDEXP_F32 r1, r0, 3
//   FMAX_F32_EITHER_PIPE r2, r0, r1           =>   +FMAX_F32 r2, r0, r1           or   *CSEL_F32.lt r2, r0, r1, r1, r0
//   MUX_I32_EITHER_PIPE r3, r0, r1, r2        =>   +MUX_I32 r3, r0, r1, r2        or   *CSEL_S32.eq r3, r2, 0, r0, r1

#pragma once

#include <cstdint>
#include <optional>

namespace llvm::Vestrel {

// The either-pipe pseudo instruction of a base opcode, if it has one.
std::optional<unsigned> getEitherPipeOpcode(unsigned Base);

// The base opcode of an either-pipe pseudo instruction; nothing for any other opcode.
std::optional<unsigned> getEitherPipeBase(unsigned Opcode);

// For a product by `Factor`, a single or a pair of halves: the exponents that scale by the same, a signed word or two
// signed halves, when the factor is a positive power of two in each lane, normal in a single or subnormal in a half.
// The product is then exact but where it leaves the range, and rounds there as the change of exponent does.
std::optional<uint32_t> getScaleExponents(uint32_t Factor, bool Halves);

}  // namespace llvm::Vestrel
