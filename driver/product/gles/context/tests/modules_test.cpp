#include <gtest/gtest.h>

#include "gles/context/tests/client_modules.h"

namespace quor {
namespace {

TEST(Modules, AFailureAfterAnyClientModuleUnwindsWithNothingCharged) {
  const std::span<const cctx_init_term> modules = kClientModules;
  // The steps are plain functions, so they count in statics, which a repeated run starts again from 0.
  static unsigned audits, failures;
  audits = failures = 0;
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
  EXPECT_EQ(audits, modules.size());
  EXPECT_EQ(failures, modules.size());
}

// Each API makes only the state that its entry points can reach.
TEST(Modules, AContextStartsOnlyTheModulesOfItsApi) {
  RefPtr<cctx_context> device = gles_test_device();
  ASSERT_TRUE(device);
  for (unsigned major : {1u, 3u}) {
    gles_context* ctx = gles_ctx_create(*device, nullptr, {.major = major, .egl = &kNoEgl});
    ASSERT_TRUE(ctx);
    const bool is_gles1 = major == 1;
    using Module = std::pair<const char*, const void*>;
    const Module gles1_only[] = {{"fixed function", ctx->fixed_function}};
    const Module later_only[] = {
        {"programs", ctx->programs}, {"queries", ctx->queries}, {"samplers", ctx->samplers}, {"xfb", ctx->xfb}};
    const Module shared[] = {{"state", ctx->state},   {"buffers", ctx->buffers},           {"textures", ctx->textures},
                             {"vertex", ctx->vertex}, {"framebuffers", ctx->framebuffers}, {"draw", ctx->draw}};
    for (auto [name, state] : gles1_only) EXPECT_EQ(state != nullptr, is_gles1) << name << " of GLES " << major;
    for (auto [name, state] : later_only) EXPECT_EQ(state != nullptr, !is_gles1) << name << " of GLES " << major;
    for (auto [name, state] : shared) EXPECT_NE(state, nullptr) << name << " of GLES " << major;
    gles_ctx_destroy(ctx);
  }
}

}  // namespace
}  // namespace quor
