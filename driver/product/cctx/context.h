// Creating, sharing and destroying the device-wide context.
#pragma once

#include <span>

#include "base/device_context.h"
#include "cutils/ref_ptr.h"

namespace quor {

struct cctx_init_term {
  bool (*init)(cctx_context& context);
  void (*term)(cctx_context& context);
};

struct cctx_module_entry {
  const char* name;
  Flags<ClientApi> apis;  // The entry runs for a context that serves one of these.
  cctx_init_term steps;
};

// The entries from CDBG to CMAR, with which every module table begins.
std::span<const cctx_module_entry> cctx_runtime_modules();
// The table that contexts are made from. The library sets it when it is loaded; it must outlive them.
void cctx_set_module_table(std::span<const cctx_module_entry> table);

// All three give null, with everything undone, when a module fails.
RefPtr<cctx_context> cctx_create(Flags<ClientApi> apis);
// For GLES and OpenCL.
RefPtr<cctx_context> cctx_create_private();
// The same, but one for the whole process, which stays until the library is unloaded.
RefPtr<cctx_context> cctx_open_shared();
// From a table of the caller's own.
RefPtr<cctx_context> cctx_create(Flags<ClientApi> apis, std::span<const cctx_module_entry> table);

void cctx_retain(cctx_context& context);
// Null is ignored.
void cctx_release(cctx_context* context);
inline void ref_retain(cctx_context* context) { cctx_retain(*context); }
inline void ref_release(cctx_context* context) { cctx_release(context); }

// A forked child inherits its parent's contexts without their device or threads. It can only forget them.
bool cctx_is_inherited(const cctx_context& context);
// Registers, once, the fork handlers of this layer and of those beneath it: the child inherits the shared context's
// and the memory report's mutexes free, and forgets the parent's shared context and report. A layer above calls this
// before it registers its own, and so do opening the shared context and starting the report: docs/architecture.md
// gives the order. False when they cannot be registered.
bool cctx_handle_fork();

inline cmar_executor_queue* cctx_get_gl_executor(cctx_context& context) { return context.gl_executor; }

// Runs the inits in order. When one fails, runs the terms of those before it in reverse and gives false.
bool cctx_run_init_list(cctx_context& context, std::span<const cctx_init_term> steps);
void cctx_run_term_list(cctx_context& context, std::span<const cctx_init_term> steps);

// For the entries that have nothing to do.
bool cctx_empty_init(cctx_context& context);
void cctx_empty_term(cctx_context& context);

}  // namespace quor
