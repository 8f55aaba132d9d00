// The GLSL ES front-end: from source text to a checked and lowered syntax tree.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "compiler/shader/support/backend_target.h"
#include "compiler/shader/support/error_log.h"

namespace quor {

struct essl_frontend;
struct essl_translation_unit;

// Releases the scratch memory of the front-end. The translation unit lives on, in the caller's arena.
void _essl_frontend_destroy(essl_frontend* frontend);

struct FrontendDeleter {
  void operator()(essl_frontend* frontend) const { _essl_frontend_destroy(frontend); }
};
using FrontendPtr = std::unique_ptr<essl_frontend, FrontendDeleter>;

// `sources` holds the shader's strings one after the other, with the given lengths; they are copied into the log,
// which starts afresh. The directives of `preamble` run before the shader. The options of the target and the log
// must outlive the front-end. Null when out of memory.
FrontendPtr _essl_frontend_create(essl_mempool& arena, const cmpbep_backend_target& target, essl_error_context& log,
                                  const char* sources, std::span<const int32_t> lengths, std::string_view preamble);

// The same with the log in `log_arena` and the translation unit in `tree_arena`, which the caller may free once it
// has translated the unit: names in the tree point into the log's copy of the sources, which stays.
FrontendPtr _essl_frontend_create(essl_mempool& log_arena, essl_mempool& tree_arena,
                                  const cmpbep_backend_target& target, essl_error_context& log, const char* sources,
                                  std::span<const int32_t> lengths, std::string_view preamble);

// Runs every phase, once. Null when the log has errors or is out of memory. "#pragma optimize" changes the options of
// the target.
essl_translation_unit* _essl_frontend_run(essl_frontend& frontend);

// After a run: the shader computes a precise or invariant value, so its operations must not be contracted.
bool _essl_frontend_disallows_contraction(const essl_frontend& frontend);

}  // namespace quor
