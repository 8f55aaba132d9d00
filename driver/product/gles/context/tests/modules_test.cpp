#include <gtest/gtest.h>

#include "cblend/blend_cache.h"
#include "cctx/context.h"
#include "cctx/opencl_module.h"
#include "cframe/module.h"
#include "cpom/device.h"
#include "gles/egl_interface.h"

namespace quor {
namespace {

TEST(Modules, AFailureAfterAnyClientModuleUnwindsWithNothingCharged) {
  const cctx_init_term modules[] = {
      {cobj_module_init, cobj_module_term},
      {gles_program_device_init, gles_program_device_term},
      {cdeps_module_init, cdeps_module_term},
      {cframe_module_init, cframe_module_term},
      {[](cctx_context& device) { return cblend_cache_init(device, nullptr); }, cblend_cache_term},
      {[](cctx_context& device) { return cctx_opencl_init(device, {}); },
       [](cctx_context& device) { cctx_opencl_term(device, {}); }},
      {gles_device_init, gles_device_term},
  };
  static unsigned audits, failures;
  auto audit = [](cctx_context& device) {
    ++audits;
    for (const auto& channel : device.channels) EXPECT_EQ(cutils_memusage_total(channel), 0u) << channel.name;
  };
  auto fail = [](cctx_context&) { return ++failures == 0; };
  // The audit takes the place of the debug layer, which starts by itself and is charged nothing.
  std::vector<cctx_module_entry> table(cctx_runtime_modules().begin(), cctx_runtime_modules().end());
  table.front().steps = {cctx_empty_init, audit};
  table.push_back({"FAILING", ClientApi::Any, {fail, nullptr}});
  for (const cctx_init_term& steps : modules) {
    table.insert(table.end() - 1, {"CLIENT", ClientApi::Any, steps});
    EXPECT_FALSE(cctx_create(ClientApi::Gles | ClientApi::OpenCl, table));
  }
  EXPECT_EQ(audits, std::size(modules));
  EXPECT_EQ(failures, std::size(modules));
}

}  // namespace
}  // namespace quor
