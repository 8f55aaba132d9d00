// A context of the runtime beneath its entry points, on the simulator.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "cctx/context.h"
#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cobj/surface.h"

namespace quor::test {

// Device-wide contexts get the modules that the library would give them.
inline void use_opencl_modules() {
  // Static, because the table set below is a view of this array and must outlive every context
  // that is made from it.
  static const auto table = [] {
    std::array<cctx_module_entry, 10> entries{};
    // Two entries follow the runtime's own, so the array has room for at most eight of those.
    auto end = std::ranges::copy(cctx_runtime_modules(), entries.begin()).out;
    *end++ = {"COBJ", ClientApi::Any, {cobj_module_init, cobj_module_term}};
    *end++ = {"OPENCL",
              ClientApi::Any,
              {[](cctx_context& context) { return cctx_opencl_init(context, {}); },
               [](cctx_context& context) { cctx_opencl_term(context, {}); }}};
    return entries;
  }();
  // The initializer of a static runs once, so later tests do not set the table again.
  static const bool set = [] {
    // Counts the filled entries, leaving out the empty ones at the array's end.
    size_t count = cctx_runtime_modules().size() + 2;
    cctx_set_module_table({table.data(), count});
    return true;
  }();
  static_cast<void>(set);
}

class ClContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Goes first, so that the modules are known before the platform and the context exist.
    use_opencl_modules();
    qcl_platform* platform = qcl_platform_get_default();
    ASSERT_NE(platform, nullptr);
    qcl_device* device = qcl_platform_available_device(*platform);
    qcl_status status = QCL_OUT_OF_RESOURCES;
    context_ = qcl_context_create(nullptr, {&device, 1}, nullptr, nullptr, status);
    ASSERT_EQ(status, QCL_SUCCESS);
  }
  void TearDown() override { qcl_release(context_); }

  qcl_context* context_ = nullptr;
};

}  // namespace quor::test
