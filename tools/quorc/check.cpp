/*
 * Runs the shader front end alone on one source and turns its verdict into the exit status. The
 * log goes to standard output whether or not the shader is accepted.
 */
#include <cstdio>

#include "compiler/shader/essl/frontend.h"
#include "tools/quorc/stages.h"

namespace quor::quorc {

ExitStatus check(const Shader& shader) {
  // Declared before the arena that is initialised with it, and so destroyed after it.
  essl_mempool_tracker tracker;
  essl_mempool arena;
  if (!_essl_mempool_init(arena, 0, tracker)) return ExitStatus::Refused;
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, nullptr);

  essl_error_context log;
  const int32_t lengths[] = {static_cast<int32_t>(shader.source.size())};
  FrontendPtr frontend = _essl_frontend_create(arena, {shader.kind, &options}, log, shader.source.data(), lengths, "");
  bool accepted = frontend && _essl_frontend_run(*frontend);

  std::string text(_essl_error_get_log_size(&log), '\0');
  _essl_error_copy_log(&log, text.data(), text.size());
  std::fputs(text.c_str(), stdout);
  return accepted ? ExitStatus::Accepted : ExitStatus::Refused;
}

}  // namespace quor::quorc
