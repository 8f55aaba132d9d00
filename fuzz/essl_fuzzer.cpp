// Any text is either refused with a message or becomes well-formed LIR. The last byte of the input picks the stage.

#include <cstdio>
#include <cstdlib>

#include "compiler/shader/essl/frontend.h"
#include "compiler/shader/irgen/translate.h"
#include "compiler/shader/lir/verifier.h"

namespace quor {
namespace {

// The order gives the stage byte its meaning: 10 % 6 = 4 picks Fragment, and moving an entry
// changes what stored inputs test.
constexpr ShaderKind kStages[] = {ShaderKind::Vertex,   ShaderKind::TessControl, ShaderKind::TessEvaluation,
                                  ShaderKind::Geometry, ShaderKind::Fragment,    ShaderKind::Compute};

[[noreturn]] void fail(const char* fault) {
  std::fprintf(stderr, "%s\n", fault);
  std::abort();
}

// The text has no terminating null, so its length goes along with it.
void compile(ShaderKind stage, const char* source, int32_t length) {
  essl_mempool_tracker tracker;
  essl_mempool arena;
  if (!_essl_mempool_init(arena, 0, tracker)) return;
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, nullptr);
  essl_error_context log;
  lir::ContextPtr context = cmpbep_context_create({.options = &options, .kind = stage, .log = &log});
  FrontendPtr frontend = _essl_frontend_create(arena, context->target, log, source, {&length, 1}, "");

  essl_translation_unit* unit = _essl_frontend_run(*frontend);
  // Both sides must agree: a null unit without an error aborts, and so does a unit that comes with
  // errors.
  if (!unit != (_essl_error_get_error_count(&log) != 0)) fail("the log disagrees with the outcome");
  // A failed translation is an accepted outcome; the verifier sees only modules that were
  // finished.
  if (!unit || !_essl_translate_to_lir(*context, *unit)) return;
  if (std::string fault = cmpbep_module_verify(*context); !fault.empty()) fail(fault.c_str());
}

}  // namespace
}  // namespace quor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The last byte is kept out of the source, so a one-byte input compiles empty text.
  quor::compile(quor::kStages[data[size - 1] % std::size(quor::kStages)], reinterpret_cast<const char*>(data),
                static_cast<int32_t>(size - 1));
  return 0;
}
