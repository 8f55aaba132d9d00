// Instrumentation's entries in the module table. It stays off unless QUOR_TIMELINE_ROLES asks for it.
#pragma once

namespace quor {

struct cctx_context;

// Registers, once, the fork handlers of the connection to a profiling tool, after those of the layers beneath.
// docs/architecture.md gives the order. False when they cannot be registered.
bool cinstr_handle_fork();

// A connection that fails leaves the context without instrumentation, but is no failure.
bool cinstr_module_init(cctx_context& context);
void cinstr_mutex_term(cctx_context& context);
// Comes after the kernel context has gone, so that the last of the kernel's timeline still reaches the tool.
void cinstr_module_term(cctx_context& context);

}  // namespace quor
