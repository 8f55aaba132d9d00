// A compiler context with one job for the default device.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "compiler/opencl/clcc.h"

namespace quor {

class JobFixture : public testing::Test {
 protected:
  JobFixture() { recreate(); }
  ~JobFixture() override {
    if (job) clcc_compiler_destroy(job);
    clcc_context_destroy(context);
  }

  // A fresh job, with an empty log.
  void recreate(const clcc_device_desc& device = {CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT}) {
    if (job) clcc_compiler_destroy(job);
    if (!context) clcc_context_create(&context);
    clcc_compiler_create(&device, context, &job);
  }

  std::string log() const { return clcc_get_build_log(job); }

  clcc_context* context = nullptr;
  clcc_compiler* job = nullptr;
};

}  // namespace quor
