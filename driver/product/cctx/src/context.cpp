#include "cctx/context.h"

#include <algorithm>
#include <memory>

#include "base/base.h"
#include "cctx/memory_report.h"
#include "cctx/src/unload_registration.h"
#include "cdbg/cdbg.h"
#include "cinstr/module.h"
#include "cinstr/timeline.h"
#include "cmar/executor.h"
#include "cmem/module.h"
#include "cutils/assert.h"
#include "osu/sync.h"

namespace quor {
namespace {

constexpr size_t kMaxModules = 16;
constexpr Flags<ClientApi> kGlesAndOpenCl = ClientApi::Gles | ClientApi::OpenCl;

// What only this file needs to know of a context.
struct Context : cctx_context {
  OwnerProcess owner;
  std::array<cctx_init_term, kMaxModules> steps;
  size_t step_count = 0;

  std::span<const cctx_init_term> modules() const { return {steps.data(), step_count}; }
};

bool cctx_tl_init(cctx_context& context) {
  uint32_t kernel_id = base_get_context_id(context);
  if (cinstr_tl_enabled()) {
    cinstr_tl_obj_new(&context);
    cinstr_tl_device_ctx(&context, kernel_id);
  }
  return true;
}

void cctx_tl_term(cctx_context& context) {
  if (cinstr_tl_enabled()) cinstr_tl_obj_del(&context);
}

constexpr cctx_module_entry kRuntimeModules[] = {
    {"CDBG", ClientApi::Any, {cdbg_module_init, cdbg_module_term}},
    {"CINSTR_BASE_TERM_HOOK", ClientApi::Any, {cctx_empty_init, cinstr_module_term}},
    {"BASE", ClientApi::Any, {base_module_init, [](cctx_context& context) { base_context_term(context); }}},
    {"CINSTR", ClientApi::Any, {cinstr_module_init, cinstr_mutex_term}},
    {"TL", ClientApi::Any, {cctx_tl_init, cctx_tl_term}},
    {"CINSTR_PLUG", ClientApi::Any, {cctx_empty_init, cctx_empty_term}},
    {"CMEM", ClientApi::Any, {cmem_module_init, cmem_module_term}},
    {"CMAR", ClientApi::Any, {cmar_module_init, cmar_module_term}},
};

std::span<const cctx_module_entry> cctx_module_table = kRuntimeModules;

// Guarded by OSUP_MUTEX_SHARED_CONTEXT. It holds a reference of its own, so no other release can destroy it.
cctx_context* shared_context;
// Also guarded by it. The unload callback is registered once: a forked child that opens a shared context afresh keeps
// its parent's registration, and with it the place before the components set up on the context, which need it.
bool unloads_shared_context = false;

void cctx_destroy(Context* context) {
  cctx_run_term_list(*context, context->modules());
  delete context;
}

void cctx_unload_callback(void*) {
  RefPtr<cctx_context> context;
  {
    StaticLock lock(OSUP_MUTEX_SHARED_CONTEXT);
    context = RefPtr<cctx_context>::adopt(std::exchange(shared_context, nullptr));
  }
  if (!context) return;
  cctx_memreport_stop();
  // The modules' terms still need the back end. Where a leaked reference keeps them from running, its threads at least
  // must not run on in a library that is gone.
  if (context->references > 1) {
    cmar_stop_backend(*context);
    cmem_stop_purging(*context);
  }
}

// Fork handling. The forking thread takes the mutexes in their order (the shared context's is held while a context is
// made, and so around the report's), and both processes let them go. The child has none of the threads behind the
// parent's shared context and report, and forgets both; what they hold stays, since only those threads could free it.
void before_fork() {
  osup_mutex_lock(osup_mutex_static_get(OSUP_MUTEX_SHARED_CONTEXT));
  osup_mutex_lock(osup_mutex_static_get(OSUP_MUTEX_MEMORY_REPORT));
}

void after_fork_in_parent() {
  osup_mutex_unlock(osup_mutex_static_get(OSUP_MUTEX_MEMORY_REPORT));
  osup_mutex_unlock(osup_mutex_static_get(OSUP_MUTEX_SHARED_CONTEXT));
}

void after_fork_in_child() {
  cctx_memreport_forget_in_child();
  shared_context = nullptr;
  after_fork_in_parent();
}

}  // namespace

bool cctx_handle_fork() {
  static const bool registered =
      cinstr_handle_fork() && pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  return registered;
}

std::span<const cctx_module_entry> cctx_runtime_modules() { return kRuntimeModules; }
void cctx_set_module_table(std::span<const cctx_module_entry> table) { cctx_module_table = table; }

RefPtr<cctx_context> cctx_create(Flags<ClientApi> apis, std::span<const cctx_module_entry> table) {
  QUOR_ASSERT(table.size() <= kMaxModules);
  std::unique_ptr<Context> context(new (std::nothrow) Context);
  if (!context) return nullptr;
  context->api_mask = apis;
  for (unsigned number = 0; number < kMemChannelCount; ++number) {
    cutils_memusage_init(context->channels[number], memory_channel_name(MemChannel(number)),
                         cutils_memusage_channel::kMaxBuckets, cutils_memusage_bucket);
  }
  for (const cctx_module_entry& entry : table) {
    if (entry.apis.has_any(apis)) context->steps[context->step_count++] = entry.steps;
  }

  if (!cctx_run_init_list(*context, context->modules())) return nullptr;
  auto created = RefPtr<cctx_context>::adopt(context.release());
  created->gl_executor = cmar_create_gl_executor_queue(*created);
  if (!created->gl_executor) return nullptr;
  cctx_memreport_init();
  created->on_memory_change = cctx_memreport_request;
  return created;
}

RefPtr<cctx_context> cctx_create(Flags<ClientApi> apis) { return cctx_create(apis, cctx_module_table); }
RefPtr<cctx_context> cctx_create_private() { return cctx_create(kGlesAndOpenCl); }

RefPtr<cctx_context> cctx_open_shared() {
  if (!cctx_handle_fork()) return nullptr;
  StaticLock lock(OSUP_MUTEX_SHARED_CONTEXT);
  if (!shared_context) {
    RefPtr<cctx_context> created = cctx_create(kGlesAndOpenCl);
    if (!created || !cctx_register_unload_once(unloads_shared_context, cctx_unload_callback)) return nullptr;
    shared_context = created.leak();
  }
  return RefPtr(shared_context);
}

void cctx_retain(cctx_context& context) { ++context.references; }

void cctx_release(cctx_context* context) {
  if (context && --context->references == 0 && !cctx_is_inherited(*context))
    cctx_destroy(static_cast<Context*>(context));
}

bool cctx_is_inherited(const cctx_context& context) {
  return static_cast<const Context&>(context).owner.is_inherited();
}

bool cctx_run_init_list(cctx_context& context, std::span<const cctx_init_term> steps) {
  for (size_t done = 0; done < steps.size(); ++done) {
    if (steps[done].init(context)) continue;
    cctx_run_term_list(context, steps.first(done));
    return false;
  }
  return true;
}

void cctx_run_term_list(cctx_context& context, std::span<const cctx_init_term> steps) {
  std::for_each(steps.rbegin(), steps.rend(), [&](const cctx_init_term& step) { step.term(context); });
}

bool cctx_empty_init(cctx_context&) { return true; }
void cctx_empty_term(cctx_context&) {}

}  // namespace quor
