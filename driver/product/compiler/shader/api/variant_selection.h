// The variants that a program's shaders are compiled in.
#pragma once

#include <span>

#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/context.h"

namespace quor {

// Reduces the requests to the variants that each of the linked shaders can have, and tells their entry points and
// their `variant_count`. False when a shader would have too many.
bool select_variants(const cmpbe_compiler_desc& desc, std::span<cmpbep_context* const> shaders,
                     std::span<const cmpbe_variant_request> requests);

}  // namespace quor
