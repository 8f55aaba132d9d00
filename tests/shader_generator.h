// Makes up shader code whose result is exactly defined, together with a way to compute that result on the host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quor::test {

// Sixteen words. The code reads them as `uniform uvec4 inputs[4]`, from the uniform block at binding 0, and from a
// 4 by 1 texture on unit 0.
using GeneratorInputs = std::array<uint32_t, 16>;

struct GeneratedCode {
  // Defines `uint run(uint id)`. Whoever includes it defines DISCARD as `discard` or as `discarded = true`, MEMORY as
  // an array of four uvec4 that belongs to invocation `self`, and FETCH_AND_ADD to work on that like atomicAdd.
  std::string source;
  // What `run` returns; 0 if it reaches DISCARD.
  std::function<uint32_t(uint32_t id, const GeneratorInputs& inputs)> evaluate;
};

// The same arguments give the same code. `size` is about the number of its statements.
GeneratedCode generate_code(uint32_t seed, unsigned size);

}  // namespace quor::test
