// A compile context as bytes: how a compiled shader waits for its program to be linked.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compiler/shader/lir/context.h"

namespace quor {

// The settings and the whole module, whose functions must come after those they call. Empty when the module has
// something that the format cannot hold, such as a block without a terminator.
std::vector<uint8_t> cmpbep_context_serialize(cmpbep_context& context);

// The options and the shader kind come from the bytes, all else from `desc`. The result does not point into the bytes,
// and has passed the verifier. Null for a malformed stream, and when memory runs out.
lir::ContextPtr cmpbep_context_deserialize(std::span<const uint8_t> bytes, cmpbep_context_desc desc);

}  // namespace quor
