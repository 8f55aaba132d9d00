// Every GPU that the code generator serves compiles the shaders of the features that set its products apart, into code
// that decodes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compiler/shader/api/tests/test_compile.h"
#include "gpu/isa/assembly.h"
#include "gpu/products/products.h"
#include "qbs2/qbs2.h"

namespace quor::test {
namespace {

using testing::HasSubstr;

struct ProductCase {
  const char* what;
  Source source;
  const char* instruction;  // That the code of every GPU holds.
};

const ProductCase kCases[] = {
    // The two-element form of the tile reads that some GPUs need cannot hold the depth or the stencil plane.
    {"depth and stencil of the tile buffer",
     {CMPBE_SHADER_FRAGMENT, R"(#version 310 es
       #extension GL_OXU_shader_framebuffer_fetch : require
       #extension GL_OXU_shader_framebuffer_fetch_depth_stencil : require
       precision highp float;
       out vec4 color;
       void main() { color = gl_LastFragColorOXU * 0.5 + vec4(gl_LastFragDepthOXU, float(gl_LastFragStencilOXU), 0, 1); })"},
     "LD_TILE.stencil"},
};

// The machine code of every entry point of the containers, or the reason why some of it does not decode.
std::string machine_code(const std::vector<Source>& binaries) {
  std::string text;
  for (const Source& binary : binaries) {
    Qbs2Container container;
    if (failed(container.read({reinterpret_cast<const uint8_t*>(binary.bytes.data()), binary.bytes.size()})))
      return "a container that does not read";
    for (const cmpbe_chunk_EBIN& entry : container.root()->common()->binaries()) {
      gpu::isa::Disassembly code = gpu::isa::disassembleChecked(entry.machine_code());
      if (!code.error.empty()) return "code that does not decode: " + code.error;
      text += code.text;
    }
  }
  return text;
}

TEST(Products, EveryGpuOfTheCodeGeneratorCompilesWhatSetsItsProductsApart) {
  for (const gpu::ProductRevision& gpu : gpu::product_revisions()) {
    if (!gpu.features.has(gpu::Feature::Family_vestrel)) continue;
    for (const ProductCase& row : kCases) {
      SCOPED_TRACE(testing::Message() << gpu.name << ": " << row.what);
      const Outcome outcome = run({.sources = {row.source}, .gpu_id = gpu.gpu_id});
      ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
      EXPECT_THAT(machine_code(outcome.binaries), HasSubstr(row.instruction));
    }
  }
}

}  // namespace
}  // namespace quor::test
