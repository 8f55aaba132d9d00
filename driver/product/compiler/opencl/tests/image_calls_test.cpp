/*
 * Checks the path of OpenCL images and samplers through the compiler. The pass tests rewrite the
 * image builtins called in @f to GPU intrinsics, then replace the conversions of images to
 * indices, and compare the IR text. Another test maps opaque struct names to image and sampler
 * kinds. The kernel tests build from source and look at the resulting binary, including the
 * symbols made for constant samplers.
 */
#include <gmock/gmock.h>

#include <llvm/IR/Module.h>
#include <map>

#include "compiler/opencl/kernels/image_calls.h"
#include "compiler/opencl/kernels/opencl_types.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

class ImageCallTest : public BuiltinPassFixture {
 protected:
  // The module after the image calls of @f are rewritten for a GPU with `features`.
  std::string rewrite_images(const std::string& text) { return rewrite_images(text, target.features); }
  // Both steps work on @f alone, so other functions in the text serve as declarations or as
  // builtins that already have a body. The image calls are rewritten before the index conversions.
  std::string rewrite_images(const std::string& text, const gpu::cmpbep_hw_features& features) {
    return run_on_module(text, [&](llvm::Module& rewritten) {
      clcc_rewrite_image_calls(rewritten.getFunction("f"), features);
      clcc_replace_image_index_conversions(rewritten.getFunction("f"));
    });
  }
};

// Each read becomes two calls: the first takes the coordinates and the slot and returns three
// words, the second returns the four elements. 2D and 3D images use different pairs of intrinsics.
TEST_F(ImageCallTest, ReadsWithoutSamplerGoThroughTheNextSlot) {
  std::string result = rewrite_images(R"(
declare <4 x i32> @_Z12read_imageui14ocl_image2d_roDv2_i(i32, <2 x i32>)
declare <4 x i32> @_Z11read_imagei14ocl_image3d_roDv4_i(i32, <4 x i32>)
define <4 x i32> @f(i32 %image, <2 x i32> %c, <4 x i32> %d) {
entry:
  %u = call <4 x i32> @_Z12read_imageui14ocl_image2d_roDv2_i(i32 %image, <2 x i32> %c)
  %s = call <4 x i32> @_Z11read_imagei14ocl_image3d_roDv4_i(i32 %image, <4 x i32> %d)
  %r = add <4 x i32> %u, %s
  ret <4 x i32> %r
}
)");
  // The entry block is named, so the first unnamed value is %0. It is the image's own slot plus
  // one, and the calls must use it in place of %image.
  EXPECT_THAT(result, HasSubstr("%0 = add i32 %image, 1"));
  EXPECT_THAT(result, HasSubstr("call <3 x i32> @llvm.vestrel.1541(<2 x i16> %"));
  EXPECT_THAT(result, HasSubstr("i32 %0, i32 -1)"));
  EXPECT_THAT(result, HasSubstr("call <4 x i32> @llvm.vestrel.1516.v4i32(i32"));
  EXPECT_THAT(result, HasSubstr("call <3 x i32> @llvm.vestrel.1539("));
  EXPECT_THAT(result, HasSubstr("call <4 x i32> @llvm.vestrel.1509.v4i32(i32"));
  // The fourth element of a 3D coordinate is not used.
  EXPECT_THAT(result, Not(HasSubstr("extractelement <4 x i32> %d, i64 3")));
  // Declarations of the builtins may remain; only calls to them must be gone.
  EXPECT_THAT(result, Not(HasSubstr("call <4 x i32> @_Z")));
}

// The coordinate of a 2D array image holds x, y and the layer in its first three elements. Only
// the layer is converted to an integer; x and y stay floats.
TEST_F(ImageCallTest, SampledReadsPutTheLayerLast) {
  std::string result = rewrite_images(R"(
declare <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(i32, i32, <4 x float>)
define <4 x float> @f(i32 %image, i32 %sampler, <4 x float> %c) {
entry:
  %r = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(i32 %image, i32 %sampler, <4 x float> %c)
  ret <4 x float> %r
}
)");
  // x, y, the sampler, the image, and the layer converted to an integer.
  EXPECT_THAT(result, HasSubstr("%3 = fptosi float %2 to i32"));
  EXPECT_THAT(result, HasSubstr("@llvm.vestrel.1645.v4f32.f32(float %0, float %1, i64 "));
  EXPECT_THAT(result, HasSubstr(", i32 %sampler, i32 %image, i32 %3)"));
}

TEST_F(ImageCallTest, WritesAndDefinedReadsKeepTheirPlaces) {
  std::string result = rewrite_images(R"(
declare void @_Z12write_imageui14ocl_image2d_woDv2_iDv4_j(i32, <2 x i32>, <4 x i32>)
declare i16 @_Z28__gpu_convert_image_to_index14ocl_image2d_rw(i32)
define <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(i32 %image, <2 x i32> %c) {
entry:
  ret <4 x float> zeroinitializer
}
define i16 @f(i32 %image, <2 x i32> %c, <4 x i32> %v) {
entry:
  call void @_Z12write_imageui14ocl_image2d_woDv2_iDv4_j(i32 %image, <2 x i32> %c, <4 x i32> %v)
  %r = call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(i32 %image, <2 x i32> %c)
  %i = call i16 @_Z28__gpu_convert_image_to_index14ocl_image2d_rw(i32 %image)
  ret i16 %i
}
)");
  // A write uses the slot of the image itself, with no one added as for a read without a sampler.
  // The three words from this call then go to the store together with the value.
  EXPECT_THAT(result, HasSubstr("call <3 x i32> @llvm.vestrel.1541(<2 x i16> %"));
  EXPECT_THAT(result, HasSubstr(", i32 %image, i32 -1)"));
  EXPECT_THAT(result, HasSubstr("call void @llvm.vestrel.1642.v4i32(<4 x i32> %v, <3 x i32> %"));
  // This builtin has a body in the module, so its call is left as it is.
  EXPECT_THAT(result, HasSubstr("call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i"));
  // A read_write image is converted by the _w function, and the result keeps its name. The _r
  // function is defined in the module too, although @f does not ask for it.
  EXPECT_THAT(result, HasSubstr("%i = call i16 @__gpu_convert_image_to_index_w(i32 %image)"));
  EXPECT_THAT(result, HasSubstr("define i16 @__gpu_convert_image_to_index_r(i32 %0) #"));
}

TEST(OpenClTypeTest, OpaqueStructsNameTheirKinds) {
  llvm::LLVMContext context;
  auto pointer_to = [&](const char* name) {
    return llvm::PointerType::get(llvm::StructType::create(context, name), 1);
  };
  EXPECT_EQ(clcc_image_type_kind(pointer_to("opencl.image2d_ro_t")), clcc_type_kind::Image2dRo);
  // A context holds one struct of a given name, so LLVM adds a numeric suffix to this second one.
  // The kind must be found in spite of the suffix.
  EXPECT_EQ(clcc_image_type_kind(pointer_to("opencl.image2d_ro_t")),
            clcc_type_kind::Image2dRo);  // Renamed with a number.
  EXPECT_EQ(clcc_image_type_kind(pointer_to("opencl.sampler_t")), clcc_type_kind::Sampler);
  // An opaque struct with an unknown name, or without the opencl. prefix, is still a handle of
  // kind Opaque. A struct with a body is None, even when its name is that of an image.
  EXPECT_EQ(clcc_image_type_kind(pointer_to("opencl.foo_t")), clcc_type_kind::Opaque);
  EXPECT_EQ(clcc_image_type_kind(pointer_to("image2d_ro_t")), clcc_type_kind::Opaque);
  auto* with_body = llvm::StructType::create(context, {llvm::Type::getInt32Ty(context)}, "opencl.image3d_ro_t");
  EXPECT_EQ(clcc_image_type_kind(llvm::PointerType::get(with_body, 1)), clcc_type_kind::None);
}

using ImageKernelTest = KernelRunFixture;

// Covers the forms side by side: a sampled read with float and with integer coordinates, a read
// without a sampler, and a write.
TEST_F(ImageKernelTest, KernelsWithImagesCompileToGpuCode) {
  const char* source = R"(
kernel void copy(read_only image2d_t src, write_only image2d_t dst, sampler_t s, global float4* out) {
  int2 p = (int2)(get_global_id(0), get_global_id(1));
  float4 v = read_imagef(src, s, (float2)(p.x, p.y));
  out[0] = v + read_imagef(src, p);
  write_imagef(dst, p, v);
  out[1] = convert_float4(read_imagei(src, s, p));
}
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("copy");
  ASSERT_TRUE(root && root->ccom) << log();
  EXPECT_GE(root->ccom->cmmn.nof_ebin, 1u);
}

TEST_F(ImageKernelTest, ConstantSamplersBecomeSymbolsOfTheirBits) {
  const char* source = R"(
constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
kernel void k(read_only image2d_t src, global float4* out) {
  const sampler_t linear = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_LINEAR;
  out[0] = read_imagef(src, nearest, (float2)(0.5f)) + read_imagef(src, linear, (float2)(0.25f));
}
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("k");
  ASSERT_TRUE(root && root->ccom) << log();
  // Keyed by name, so the comparison does not depend on the order of the symbols in the binary.
  std::map<std::string, uint32_t> samplers;
  for (const cmpbe_chunk_SYMB& symbol : root->ccom->cmmn.ssmp.symbols()) {
    // A sampler is a single word, and the value is read only after that is certain.
    ASSERT_TRUE(symbol.sini && symbol.sini->count == 1) << symbol.name.view();
    samplers[std::string(symbol.name.view())] = symbol.sini->values[0];
  }
  // The values of the prelude's sampler bits.
  constexpr uint32_t kNormalizedCoordinates = 1;
  constexpr uint32_t kAddressClamp = 4;
  constexpr uint32_t kAddressRepeat = 6;
  constexpr uint32_t kFilterNearest = 0x10;
  constexpr uint32_t kFilterLinear = 0x20;
  constexpr uint32_t kNearest = kAddressClamp | kFilterNearest;
  // This gives 1 | 6 | 0x20 = 0x27, and the nearest sampler is 4 | 0x10 = 0x14. Unnormalised
  // coordinates add no bit.
  constexpr uint32_t kLinear = kNormalizedCoordinates | kAddressRepeat | kFilterLinear;
  // Numbered in the order of the code, which makes the local sampler first.
  EXPECT_EQ(samplers, (std::map<std::string, uint32_t>{{"__sampler0", kLinear}, {"__sampler1", kNearest}}));
}

}  // namespace
}  // namespace quor
