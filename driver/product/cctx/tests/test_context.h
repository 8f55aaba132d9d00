#pragma once

#include <initializer_list>
#include <vector>

#include "cctx/context.h"
#include "cutils/assert.h"

namespace quor {

// A device-wide context on the simulator, with the runtime and whatever modules a test needs on top of it:
//
//   TestContext context{{cobj_module_init, cobj_module_term}};
//   cobj_surface_create_buffer(*context, ...);
class TestContext {
 public:
  TestContext(std::initializer_list<cctx_init_term> modules = {})
      : TestContext(Flags<ClientApi>(ClientApi::Gles) | ClientApi::OpenCl, modules) {}
  // A context of the interfaces given, such as Vulkan's, whose context has just-in-time memory.
  explicit TestContext(Flags<ClientApi> interfaces, std::initializer_list<cctx_init_term> modules = {})
      : table_(cctx_runtime_modules().begin(), cctx_runtime_modules().end()) {
    for (const cctx_init_term& steps : modules) table_.push_back({"TEST", ClientApi::Any, steps});
    context_ = cctx_create(interfaces, table_);
    QUOR_ASSERT(context_);
  }

  cctx_context& operator*() const { return *context_; }
  cctx_context* operator->() const { return context_.get(); }

 private:
  std::vector<cctx_module_entry> table_;
  RefPtr<cctx_context> context_;
};

}  // namespace quor
