/*
 * Feeds small LLVM IR modules to the rewriter of OpenCL built-ins and compares the printed result
 * with expected text. Three plain tests first cover the helpers for mangled names and metadata
 * operands. The others share a fixture whose rewrite() returns the text of the module, while
 * `changed` and returned() speak of the latest run and are read before the next one. Tables of
 * cases go through expect_rewrites and expect_folds, which take a form of the pass, sequence() or
 * link_time(), because the two lower some calls differently. Expected texts with value numbers
 * such as %3 also pin the order in which instructions are created.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

using BuiltinRewriteTest = BuiltinPassFixture;

// The parser splits an Itanium-mangled symbol into its base name and one code per parameter. The
// length prefix delimits the base, so in _Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i the 11
// characters read_imagef are the base and three parameters follow.
TEST(BuiltinNameTest, DecodesBaseNamesAndParameterCodes) {
  struct Case {
    const char* symbol;
    bool parses;
    const char* base;
    // In parameter order. In these cases an unsigned integer or a vector of them gives 1, while
    // pointers, samplers and signed vectors give 0. An image gives a code for its shape and
    // access, such as 5 for a read-only 2D image and 9 for a write-only 3D one.
    std::vector<uint32_t> codes;
  };
  // A substitution takes the code of what it repeats: S_ after ocl_image1d_rw gives 2 again, and
  // S_ after Dv4_j gives 1. In _Z9get_imageS_ nothing precedes the substitution, and the parser
  // answers 0 rather than refusing the symbol. Of the names without the _Z prefix,
  // __translate_sampler_initializer is accepted as its own base with no codes, while foo and
  // llvm.fma.f32 are refused.
  const Case cases[] = {
      {"_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i", true, "read_imagef", {5, 0, 0}},
      {"_Z12write_imagei14ocl_image3d_woDv4_iS0_", true, "write_imagei", {9, 0, 0}},
      {"_Z10atomic_addPU3AS1Vjj", true, "atomic_add", {0, 1}},
      {"_Z6vload4mPU3AS1Kf", true, "vload4", {1, 0}},
      {"_Z9get_imageS_", true, "get_image", {0}},
      {"_Z5image14ocl_image1d_rwS_", true, "image", {2, 2}},
      {"_Z3maxDv4_jS_", true, "max", {1, 1}},
      {"__translate_sampler_initializer", true, "__translate_sampler_initializer", {}},
      {"foo", false, "", {}},
      {"llvm.fma.f32", false, "", {}},
  };
  for (const Case& test : cases) {
    clcc_builtin_name name;
    EXPECT_EQ(clcc_parse_builtin_mangled_name(llvm::StringRef(test.symbol), name), test.parses) << test.symbol;
    // A refused symbol has no base or codes to compare, so only the parser's answer counts for it.
    if (!test.parses) continue;
    EXPECT_EQ(name.base(), test.base) << test.symbol;
    EXPECT_EQ(std::vector<uint32_t>(name.paramCodes.begin(), name.paramCodes.end()), test.codes) << test.symbol;
  }
}

// Checks the opposite direction, from LLVM types to a symbol. The result has to match the mangling
// of the front end character by character, or a call built from it would name a function that the
// library does not define.
TEST(BuiltinNameTest, MangledNamesSubstituteRepeatedVectors) {
  llvm::LLVMContext context;
  llvm::Type* float4 = llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4);
  llvm::Type* int4 = llvm::FixedVectorType::get(llvm::Type::getInt32Ty(context), 4);
  llvm::Type* word = llvm::Type::getInt32Ty(context);
  llvm::Type* half = llvm::Type::getHalfTy(context);
  llvm::Type* pointer = llvm::Type::getInt8PtrTy(context);
  struct Case {
    std::vector<llvm::Type*> types;
    // LLVM integer types carry no sign, so the caller passes it beside the types: i32 becomes i
    // when signed and j when not. The list may stay empty when the types are floating-point.
    llvm::SmallVector<bool, 4> is_signed;
    const char* expected;
  };
  // Vectors are remembered for substitution and scalars are not, so two float4 give Dv4_fS_ but
  // two floats give ff. Signedness is part of the identity: a signed and an unsigned int4 are
  // spelled out separately, although LLVM has one type for both. With int4, float4, float4 the
  // third operand repeats the second remembered vector, hence S0_ and not S_. The pointer in the
  // last case adds nothing to the name, which leaves Dh for the half and l for the signed 64-bit
  // integer.
  const Case cases[] = {
      {{float4, float4}, {}, "_Z4fmodDv4_fS_"},
      {{llvm::Type::getFloatTy(context), llvm::Type::getFloatTy(context)}, {}, "_Z4fmodff"},
      {{word, word}, {false, true}, "_Z4fmodji"},
      {{int4, int4}, {true, false}, "_Z4fmodDv4_iDv4_j"},
      {{int4, float4, float4}, {true, false, false}, "_Z4fmodDv4_iDv4_fS0_"},
      {{half, pointer, llvm::Type::getInt64Ty(context)}, {false, false, true}, "_Z4fmodDhl"},
  };
  for (const Case& test : cases) EXPECT_EQ(clcc_mangle_builtin_name("fmod", test.types, test.is_signed), test.expected);
}

// Reading an operand as an unsigned integer has to give an answer for whatever the metadata holds:
// a value too wide for 64 bits becomes UINT64_MAX, and an operand that is no integer or does not
// exist becomes 0.
TEST(KernelMetadataTest, UnsignedOperandsSaturateBeyondSixtyFourBits) {
  llvm::LLVMContext context;
  auto constant = [&](unsigned bits, uint64_t value) {
    return llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(llvm::Type::getIntNTy(context, bits), value));
  };
  // Bit 100 alone is set, so the low 64 bits are zero. Plain truncation would give 0 here, which
  // tells it apart from saturation.
  llvm::APInt wide = llvm::APInt::getOneBitSet(128, 100);
  llvm::MDNode* node = llvm::MDTuple::get(
      context, {constant(32, 7), llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(context, wide)),
                llvm::MDString::get(context, "x"), constant(8, 255)});
  EXPECT_EQ(clcc_md_get_uint(*node, 0), 7u);
  EXPECT_EQ(clcc_md_get_uint(*node, 1), UINT64_MAX);
  EXPECT_EQ(clcc_md_get_uint(*node, 2), 0u);
  // An i8 with all bits set reads as 255. Sign extension would turn it into UINT64_MAX.
  EXPECT_EQ(clcc_md_get_uint(*node, 3), 255u);
  // The node has four operands, so index 4 is the first one past its end.
  EXPECT_EQ(clcc_md_get_uint(*node, 4), 0u);
}

// An intrinsic and a function defined in the module are not built-ins to rewrite, and a built-in
// that is declared but not called gives nothing to do. The pass must then report no change and
// leave even the unused declaration in place.
TEST_F(BuiltinRewriteTest, ModuleWithoutBuiltinCallsStaysAsItIs) {
  std::string result = rewrite(R"(
declare float @llvm.fabs.f32(float)
declare i32 @_Z7isequalff(float, float)
define float @g(float %x) {
  ret float %x
}
define float @f(float %x) {
  %a = call float @llvm.fabs.f32(float %x)
  %b = call float @g(float %a)
  ret float %b
}
)");
  EXPECT_FALSE(changed);
  EXPECT_THAT(result, HasSubstr("declare i32 @_Z7isequalff(float, float)"));
}

// Runs each scalar comparison on constants, so that the emitted code folds to a number which can
// be checked instead of an instruction sequence. Scalars yield 1 for true, whereas vectors yield
// -1 in each true lane, which is why the vector form is checked separately for its sign extension.
TEST_F(BuiltinRewriteTest, RelationalTestsFollowTheFloatingPointOrder) {
  struct Case {
    const char* symbol;
    // The expected truth for x = NaN and y = 1.
    bool withNan;
    // The expected truth for x = 1 and y = 2. Together with the NaN run it separates pairs that
    // agree on one input, such as isless and isnotequal.
    bool lessThan;
  };
  // With a NaN only the unordered tests hold; of 1 against 2 the tests of "less" and "not equal".
  const Case cases[] = {
      {"_Z7isequalff", false, false},         {"_Z10isnotequalff", true, true}, {"_Z9isgreaterff", false, false},
      {"_Z14isgreaterequalff", false, false}, {"_Z6islessff", false, true},     {"_Z11islessequalff", false, true},
      {"_Z13islessgreaterff", false, true},   {"_Z9isorderedff", false, true},  {"_Z11isunorderedff", true, false},
  };
  for (const Case& test : cases) {
    // LLVM writes float constants in hexadecimal with the bits of a double, so this 64-bit pattern
    // is a quiet NaN of type float.
    rewrite(one_call("i32", test.symbol, "float %x, float %y", "float 0x7FF8000000000000, float 1.0"));
    EXPECT_EQ(returned(), test.withNan ? "i32 1" : "i32 0") << test.symbol;
    rewrite(one_call("i32", test.symbol, "float %x, float %y", "float 1.0, float 2.0"));
    EXPECT_EQ(returned(), test.lessThan ? "i32 1" : "i32 0") << test.symbol;
  }
  std::string vector = rewrite(
      one_call("<4 x i32>", "_Z6islessDv4_fS_", "<4 x float> %x, <4 x float> %y", "<4 x float> %x, <4 x float> %y"));
  // The ordered predicate olt is false when either operand is a NaN; the unordered ult would be
  // true.
  EXPECT_THAT(vector, HasSubstr("fcmp olt <4 x float> %x, %y"));
  EXPECT_THAT(vector, HasSubstr("%r = sext <4 x i1>"));
  // The call is replaced but the declaration of the built-in stays in the module.
  EXPECT_THAT(vector, HasSubstr("declare <4 x i32> @_Z6islessDv4_fS_"));
}

// OpenCL's select(a, b, c) yields b where c holds, while the LLVM instruction takes the condition
// first and the value for true second. The operands therefore appear as c, b, a, and keeping the
// source order would swap the results.
TEST_F(BuiltinRewriteTest, SelectTakesTheConditionBehindItsThirdOperand) {
  std::string vector = rewrite(R"(
declare <4 x i32> @_Z6selectDv4_iS_S_(<4 x i32>, <4 x i32>, <4 x i32>)
define <4 x i32> @f(<4 x i32> %a, <4 x i32> %b, <4 x float> %x) {
  %c = fcmp olt <4 x float> %x, zeroinitializer
  %m = sext <4 x i1> %c to <4 x i32>
  %r = call <4 x i32> @_Z6selectDv4_iS_S_(<4 x i32> %a, <4 x i32> %b, <4 x i32> %m)
  ret <4 x i32> %r
}
)");
  // The mask is a sign-extended comparison, so the rewriter uses the <4 x i1> behind it directly
  // and needs no new test of the top bits.
  EXPECT_THAT(vector, HasSubstr("%r = select <4 x i1> %c, <4 x i32> %b, <4 x i32> %a"));
  std::string scalar = rewrite(one_call("i32", "_Z6selectiii", "i32 %a, i32 %b, i32 %c", "i32 %a, i32 %b, i32 %c"));
  // A scalar condition is tested against zero as a whole, unlike a vector lane: a scalar c of 1
  // selects b, although its top bit is clear.
  EXPECT_THAT(scalar, HasSubstr("icmp ne i32 %c, 0"));
  // A lane is chosen by the top bit of its element of c.
  rewrite(one_call("<4 x i8>", "_Z6selectDv4_cS_S_", "<4 x i8> %a, <4 x i8> %b, <4 x i8> %c",
                   "<4 x i8> <i8 1, i8 2, i8 3, i8 4>, <4 x i8> <i8 5, i8 6, i8 7, i8 8>, "
                   "<4 x i8> <i8 -128, i8 127, i8 -1, i8 0>"));
  // Of the conditions -128, 127, -1 and 0, the first and third have the top bit set and take 5 and
  // 7 from b. The value 127 is nonzero but has a clear top bit, so its lane keeps 2 from a.
  EXPECT_EQ(returned(), "<4 x i8> <i8 5, i8 2, i8 7, i8 4>");
}

// Neither the flags nor the memory scope weaken the result: flags 1, and flags 2 with scope 3,
// both end as a sequentially consistent fence. The expected text runs through to the return, so no
// call may remain between or after the fences.
TEST_F(BuiltinRewriteTest, SubGroupBarrierIsTheStrongestFence) {
  std::string result = rewrite(R"(
declare void @_Z17sub_group_barrierj(i32)
declare void @_Z17sub_group_barrierj12memory_scope(i32, i32)
define void @f() {
  call void @_Z17sub_group_barrierj(i32 1)
  call void @_Z17sub_group_barrierj12memory_scope(i32 2, i32 3)
  ret void
}
)");
  EXPECT_THAT(result, HasSubstr("fence seq_cst\n  fence seq_cst\n  ret void"));
}

// A three-element vector counts as four elements when sizes are compared, so as_float3 accepts an
// int4 and as_int4 accepts a float3.
TEST_F(BuiltinRewriteTest, ReinterpretationsPadThreeElementVectors) {
  // Going from four lanes to three, the bits are cast first and lanes 0 to 2 are picked
  // afterwards; going from three to four, the vector is widened first, since a bitcast needs equal
  // sizes. An empty list of texts stands for a call that stays. That is the case for as_int2 of a
  // char3, which has 32 bits after padding against the 64 of the result. A cast to the operand's
  // own type, as in as_int of an i32, returns the operand itself.
  expect_rewrites(sequence(), {
                                  {"_Z8as_floati", "float", "i32 %x", {"%0 = bitcast i32 %x to float", "ret float %0"}},
                                  {"_Z6as_inti", "i32", "i32 %x", {"ret i32 %x"}},
                                  {"_Z9as_float3Dv4_i",
                                   "<3 x float>",
                                   "<4 x i32> %x",
                                   {"bitcast <4 x i32> %x to <4 x float>", "<3 x i32> <i32 0, i32 1, i32 2>"}},
                                  {"_Z7as_int4Dv3_f",
                                   "<4 x i32>",
                                   "<3 x float> %x",
                                   {"<4 x i32> <i32 0, i32 1, i32 2, i32 3>", "bitcast <4 x float> %0 to <4 x i32>"}},
                                  {"_Z7as_int2Dv3_c", "<2 x i32>", "<3 x i8> %x", {}},
                              });
}

// Covers calls that are lowered one at a time: mix becomes x + (y - x) * a with a fused
// multiply-add, step becomes a comparison with a select, and mem_fence becomes a fence.
TEST_F(BuiltinRewriteTest, LoweringOfOneCallComesBeforeTheFamilies) {
  std::string result = rewrite(R"(
declare <4 x float> @_Z3mixDv4_fS_f(<4 x float>, <4 x float>, float)
declare <4 x float> @_Z4stepfDv4_f(float, <4 x float>)
declare void @_Z9mem_fencej(i32)
define <4 x float> @f(<4 x float> %x, <4 x float> %y, float %a) {
  %m = call <4 x float> @_Z3mixDv4_fS_f(<4 x float> %x, <4 x float> %y, float %a)
  %s = call <4 x float> @_Z4stepfDv4_f(float 1.0, <4 x float> <float 0x7FF8000000000000, float 0.5, float 1.0, float 2.0>)
  call void @_Z9mem_fencej(i32 2)
  %r = fadd <4 x float> %m, %s
  ret <4 x float> %r
}
)");
  EXPECT_THAT(result, HasSubstr("fsub <4 x float> %y, %x"));
  EXPECT_THAT(result, HasSubstr("call <4 x float> @llvm.fma.v4f32(<4 x float> %3, <4 x float> %2, <4 x float> %x)"));
  // The comparison asks whether x is less than the edge 1.0 and selects 0 where it holds. Of the
  // lanes NaN, 0.5, 1.0 and 2.0 only 0.5 passes, so the result is 1, 0, 1, 1. The order of the
  // operands matters for the NaN, whose lane gives 1 because an ordered comparison fails.
  EXPECT_THAT(result, HasSubstr("fcmp olt <4 x float> <float 0x7FF8000000000000, float 5.000000e-01"));
  EXPECT_THAT(result, HasSubstr("select <4 x i1> %7, <4 x float> zeroinitializer, <4 x float> <float 1.000000e+00"));
  EXPECT_THAT(result, HasSubstr("fence seq_cst"));
  // Only the sequence lowers these.
  std::string linkTime =
      rewrite(one_call("float", "_Z3mixfff", "float %x, float %y, float %a", "float %x, float %y, float %a"), true);
  EXPECT_THAT(linkTime, HasSubstr("call float @_Z3mixfff"));
}

// Conversions as the link-time form leaves them to the rewriter of the family, with constant operands folded.
TEST_F(BuiltinRewriteTest, SaturatingIntegerConversionsClampIntoTheDestination) {
  // The letter in the symbol decides how the source is read, since the IR type has no sign. For
  // _Z15convert_int_satj the operand -1 is 4294967295 and clamps to 2147483647, and for
  // _Z15convert_int_sath the i8 -1 is 255 and fits. LLVM prints results as signed, so 300 clamped
  // to an unsigned char shows as i8 -1. The last case does not saturate and passes the bits on
  // unchanged.
  expect_folds(link_time(), {
                                {"_Z17convert_uchar_sati", "i8", "i32 %x", "i32 -5", "i8 0"},
                                {"_Z17convert_uchar_sati", "i8", "i32 %x", "i32 300", "i8 -1"},
                                {"_Z16convert_char_satj", "i8", "i32 %x", "i32 200", "i8 127"},
                                {"_Z16convert_char_satj", "i8", "i32 %x", "i32 5", "i8 5"},
                                {"_Z15convert_int_satj", "i32", "i32 %x", "i32 -1", "i32 2147483647"},
                                {"_Z16convert_uint_sati", "i32", "i32 %x", "i32 -7", "i32 0"},
                                {"_Z16convert_uint_sats", "i32", "i16 %x", "i16 -1", "i32 0"},
                                {"_Z17convert_short_sati", "i16", "i32 %x", "i32 40000", "i16 32767"},
                                {"_Z17convert_short_sati", "i16", "i32 %x", "i32 -40000", "i16 -32768"},
                                {"_Z15convert_int_sath", "i32", "i8 %x", "i8 -1", "i32 255"},
                                {"_Z16convert_long_sati", "i64", "i32 %x", "i32 -3", "i64 -3"},
                                {"_Z11convert_intj", "i32", "i32 %x", "i32 -1", "i32 -1"},
                            });
}

// An explicit rounding mode costs an extra step only where it can change the result. Rounding up
// needs a ceil before the truncating fptosi, while rounding toward zero is what fptoui does
// already. Widening float to double is exact, so its mode is dropped, and float to float returns
// the operand. The cases with an empty list keep their call.
TEST_F(BuiltinRewriteTest, FloatingPointConversionsRoundOrStayForTheLibrary) {
  expect_rewrites(
      link_time(),
      {
          {"_Z15convert_int_rtpf", "i32", "float %x", {"call float @llvm.ceil.f32", "fptosi float"}},
          {"_Z16convert_uint_rtzf", "i32", "float %x", {"%r = fptoui float %x to i32"}},
          {"_Z19convert_int_sat_rtef", "i32", "float %x", {"call i32 @llvm.vestrel.1438.i32.f32(float %x)"}},
          {"_Z18convert_uchar4_satDv4_f", "<4 x i8>", "<4 x float> %x", {"@llvm.vestrel.1448.v4i8.v4f32"}},
          {"_Z17convert_float_rtzi", "float", "i32 %x", {}},
          {"_Z16convert_half_rtpf", "half", "float %x", {}},
          {"_Z13convert_floati", "float", "i32 %x", {"sitofp i32 %x to float"}},
          {"_Z13convert_floatj", "float", "i32 %x", {"uitofp i32 %x to float"}},
          {"_Z18convert_double_rtnf", "double", "float %x", {"fpext float %x to double"}},
          {"_Z17convert_float_rtef", "float", "float %x", {"ret float %x"}},
      });
}

TEST_F(BuiltinRewriteTest, SequenceLowersConversionsThroughTheRoundingIntrinsics) {
  // An integer that fits the significand converts exactly and needs no rounding: a short fits the
  // 24 bits of a float, and a char the 11 bits of a half. A short does not fit a half and goes
  // through an intrinsic. From 32-bit and 64-bit integers and from double, a half is reached in
  // two steps by way of float, so those cases expect two intrinsics.
  expect_rewrites(
      sequence(),
      {
          {"_Z13convert_floati", "float", "i32 %x", {"@llvm.vestrel.1633.f32.i32(i32 %x)"}},
          {"_Z17convert_float_rtzj", "float", "i32 %x", {"@llvm.vestrel.1651.f32.i32(i32 %x)"}},
          {"_Z17convert_float_rtnl", "float", "i64 %x", {"@llvm.vestrel.1631.f32.i64(i64 %x)"}},
          {"_Z13convert_floats", "float", "i16 %x", {"sitofp i16 %x to float"}},
          {"_Z12convert_halfc", "half", "i8 %x", {"sitofp i8 %x to half"}},
          {"_Z12convert_halfi", "half", "i32 %x", {"@llvm.vestrel.1633.f32.i32", "@llvm.vestrel.1453.f16.f32"}},
          {"_Z16convert_half_rtpm", "half", "i64 %x", {"@llvm.vestrel.1652.f32.i64", "@llvm.vestrel.1455.f16.f32"}},
          {"_Z12convert_halfs", "half", "i16 %x", {"@llvm.vestrel.1633.f16.i16(i16 %x)"}},
          {"_Z13convert_floatd", "float", "double %x", {"@llvm.vestrel.1453.f32.f64(double %x)"}},
          {"_Z12convert_halfd", "half", "double %x", {"@llvm.vestrel.1452.f32.f64", "@llvm.vestrel.1453.f16.f32"}},
          {"_Z16convert_half_rtzd", "half", "double %x", {"@llvm.vestrel.1454.f32.f64", "@llvm.vestrel.1454.f16.f32"}},
          {"_Z16convert_uint_sats", "i32", "i16 %x", {"icmp sgt i16 %x, 0", "sext i16"}},
          {"_Z12convert_intf", "i32", "float %x", {"fptosi float %x to i32"}},
      });
  // The clamping of the sequence has to agree with the link-time form wherever both are tested:
  // 200 read as unsigned still gives 127 as a char, and 4294967295 still gives 2147483647 as an
  // int.
  expect_folds(sequence(), {
                               {"_Z16convert_char_sati", "i8", "i32 %x", "i32 -200", "i8 -128"},
                               {"_Z16convert_char_sati", "i8", "i32 %x", "i32 200", "i8 127"},
                               {"_Z17convert_uchar_sati", "i8", "i32 %x", "i32 -9", "i8 0"},
                               {"_Z16convert_char_satj", "i8", "i32 %x", "i32 200", "i8 127"},
                               {"_Z15convert_int_satj", "i32", "i32 %x", "i32 -1", "i32 2147483647"},
                           });
}

// Each load starts at k times the width of its block, counted in elements. With k = 2, vload4
// starts at element 8, vload3 at element 6 and vloada_half3 at element 8, because the aligned form
// spaces three-element vectors four apart.
TEST_F(BuiltinRewriteTest, VectorLoadsAddressBlocksOfTheirWidth) {
  std::string result = rewrite(R"(
declare <4 x float> @_Z6vload4mPU3AS1Kf(i64, float addrspace(1)*)
declare <3 x float> @_Z6vload3mPU3AS1Kf(i64, float addrspace(1)*)
declare <3 x float> @_Z11vloada_half3mPU3AS1KDh(i64, half addrspace(1)*)
declare float @_Z10vload_halfmPU3AS1KDh(i64, half addrspace(1)*)
declare <4 x float> @_Z6vload4mPKf(i64, float addrspace(4)*)
define void @f(i64 %k, float addrspace(1)* %p, half addrspace(1)* %h, <4 x float> addrspace(1)* %out) {
  %four = call <4 x float> @_Z6vload4mPU3AS1Kf(i64 %k, float addrspace(1)* %p)
  %three = call <3 x float> @_Z6vload3mPU3AS1Kf(i64 %k, float addrspace(1)* %p)
  %halves = call <3 x float> @_Z11vloada_half3mPU3AS1KDh(i64 %k, half addrspace(1)* %h)
  %one = call float @_Z10vload_halfmPU3AS1KDh(i64 %k, half addrspace(1)* %h)
  %g = addrspacecast float addrspace(1)* %p to float addrspace(4)*
  %generic = call <4 x float> @_Z6vload4mPKf(i64 %k, float addrspace(4)* %g)
  ret void
}
)");
  EXPECT_THAT(result, HasSubstr("getelementptr inbounds <4 x float>, <4 x float> addrspace(1)* %1, i64 %k"));
  // OpenCL promises only the alignment of one element here, so the load carries align 4 and not
  // the 16 bytes natural to a <4 x float>.
  EXPECT_THAT(result, HasSubstr("%four = load <4 x float>, <4 x float> addrspace(1)* %2, align 4"));
  // LLVM steps over a <3 x float> in units of 16 bytes, so indexing by the vector type would skip
  // every fourth element. The offset is multiplied by 3 on the scalar pointer instead.
  EXPECT_THAT(result, HasSubstr("%mul = mul i64 %k, 3"));
  EXPECT_THAT(result, HasSubstr("%three = load <3 x float>, <3 x float> addrspace(1)* %4, align 4"));
  EXPECT_THAT(result, HasSubstr("%mul1 = mul i64 %k, 4"));
  EXPECT_THAT(result, HasSubstr("load <3 x half>, <3 x half> addrspace(1)* %6, align 2"));
  EXPECT_THAT(result, HasSubstr("%halves = fpext <3 x half>"));
  EXPECT_THAT(result, HasSubstr("%one = fpext half"));
  // The generic pointer is a cast of a global one, and the load goes back through the cast to
  // address space 1.
  EXPECT_THAT(result, HasSubstr("%generic = load <4 x float>, <4 x float> addrspace(1)*"));
}

// Stores place their blocks as the loads do, with k * 3 for vstore3 and k * 4 for vstorea_half3.
// The half forms first narrow the value through the rounding intrinsic that the suffix of the name
// selects.
TEST_F(BuiltinRewriteTest, VectorStoresNarrowHalvesInTheirRounding) {
  std::string result = rewrite(R"(
declare void @_Z7vstore3Dv3_fmPU3AS1f(<3 x float>, i64, float addrspace(1)*)
declare void @_Z16vstore_half4_rtzDv4_fmPU3AS1Dh(<4 x float>, i64, half addrspace(1)*)
declare void @_Z17vstorea_half3_rtnDv3_fmPU3AS1Dh(<3 x float>, i64, half addrspace(1)*)
declare void @_Z11vstore_halffmPU3AS1Dh(float, i64, half addrspace(1)*)
define void @f(<3 x float> %t, <4 x float> %v, float %s, i64 %k, float addrspace(1)* %p, half addrspace(1)* %h) {
  call void @_Z7vstore3Dv3_fmPU3AS1f(<3 x float> %t, i64 %k, float addrspace(1)* %p)
  call void @_Z16vstore_half4_rtzDv4_fmPU3AS1Dh(<4 x float> %v, i64 %k, half addrspace(1)* %h)
  call void @_Z17vstorea_half3_rtnDv3_fmPU3AS1Dh(<3 x float> %t, i64 %k, half addrspace(1)* %h)
  call void @_Z11vstore_halffmPU3AS1Dh(float %s, i64 %k, half addrspace(1)* %h)
  ret void
}
)");
  EXPECT_THAT(result, HasSubstr("mul i64 %k, 3"));
  EXPECT_THAT(result, HasSubstr("store <3 x float> %t, <3 x float> addrspace(1)* %3, align 4"));
  EXPECT_THAT(result, HasSubstr("call <4 x half> @llvm.vestrel.1454.v4f16.v4f32(<4 x float> %v)"));
  EXPECT_THAT(result, HasSubstr("call <3 x half> @llvm.vestrel.1451.v3f16.v3f32(<3 x float> %t)"));
  EXPECT_THAT(result, HasSubstr("mul nsw i64 %k, 4"));
  EXPECT_THAT(result, HasSubstr("call half @llvm.vestrel.1453.f16.f32(float %s)"));
  // The declarations remain in the text, so the pattern includes the word call to match leftover
  // uses alone.
  EXPECT_THAT(result, Not(HasSubstr("call void @_Z")));
}

TEST_F(BuiltinRewriteTest, IntegerBuiltinsBecomeArithmetic) {
  // mul_hi of two unsigned 4294967295 has the high word 0xFFFFFFFE, printed as -2. mad_hi takes
  // 2147483648 * 4 = 2^33, whose high word is 2, and adds 3. upsample puts -1 above the byte 2:
  // -256 + 2 = -254. For any and all only the top bit of a lane counts, so the lanes 1 and 7 do
  // not satisfy any, and -5 satisfies all.
  expect_folds(sequence(),
               {
                   {"_Z6mul_hijj", "i32", "i32 %a, i32 %b", "i32 -1, i32 -1", "i32 -2"},
                   {"_Z6mul_hiii", "i32", "i32 %a, i32 %b", "i32 -1, i32 1", "i32 -1"},
                   {"_Z6mad_hijjj", "i32", "i32 %a, i32 %b, i32 %c", "i32 -2147483648, i32 4, i32 3", "i32 5"},
                   {"_Z8upsamplech", "i16", "i8 %a, i8 %b", "i8 -1, i8 2", "i16 -254"},
                   {"_Z5mul24ii", "i32", "i32 %a, i32 %b", "i32 -3, i32 5", "i32 -15"},
                   {"_Z5mad24iii", "i32", "i32 %a, i32 %b, i32 %c", "i32 -3, i32 5, i32 20", "i32 5"},
                   {"_Z3absj", "i32", "i32 %a", "i32 %a", "i32 %a"},
                   {"_Z3anyDv4_i", "i32", "<4 x i32> %a", "<4 x i32> <i32 0, i32 -1, i32 0, i32 0>", "i32 1"},
                   {"_Z3anyDv4_i", "i32", "<4 x i32> %a", "<4 x i32> <i32 0, i32 1, i32 0, i32 7>", "i32 0"},
                   {"_Z3allDv4_i", "i32", "<4 x i32> %a", "<4 x i32> <i32 -1, i32 -1, i32 0, i32 -1>", "i32 0"},
                   {"_Z3allDv4_i", "i32", "<4 x i32> %a", "<4 x i32> <i32 -1, i32 -1, i32 -5, i32 -1>", "i32 1"},
                   {"_Z3alli", "i32", "i32 %a", "i32 7", "i32 0"},
               });
  // Left for the intrinsics, or for the library.
  expect_rewrites(sequence(), {
                                  {"_Z3absi", "i32", "i32 %a", {}},
                                  {"_Z6mul_hill", "i64", "i64 %a, i64 %b", {}},
                                  {"_Z5clampiii", "i32", "i32 %a, i32 %b, i32 %c", {}},
                                  {"_Z3maxff", "float", "float %a, float %b", {}},
                              });
  std::string vectors =
      rewrite(one_call("<8 x i16>", "_Z6mul_hiDv8_sS_", "<8 x i16> %a, <8 x i16> %b", "<8 x i16> %a, <8 x i16> %b"));
  // The products are 32 bits wide and are viewed as 16-bit halves, low half first, so the high
  // halves sit at the odd positions 1 to 15.
  EXPECT_THAT(vectors, HasSubstr("<8 x i32> <i32 1, i32 3, i32 5, i32 7, i32 9, i32 11, i32 13, i32 15>"));
  std::string wide = rewrite(
      one_call("<4 x i64>", "_Z8upsampleDv4_iDv4_j", "<4 x i32> %a, <4 x i32> %b", "<4 x i32> %a, <4 x i32> %b"));
  EXPECT_THAT(wide, HasSubstr("shl <4 x i64> %0, <i64 32, i64 32, i64 32, i64 32>"));
  // The upper operand is signed but may be zero-extended, because the shift by 32 pushes the
  // extended bits out.
  EXPECT_THAT(wide, HasSubstr("zext <4 x i32> %a to <4 x i64>"));
}

// A generic pointer belongs to the local or private segment when its address lies within that
// segment's range, from the base up to but not including base plus size. Global has no range of
// its own and is what remains when both tests fail.
TEST_F(BuiltinRewriteTest, AddressSpaceQueriesTestTheSegments) {
  std::string result = rewrite(R"(
declare i8 addrspace(3)* @__to_local(i8 addrspace(4)*)
declare i8 addrspace(1)* @__to_global(i8 addrspace(4)*)
declare i8* @__to_privat(i8 addrspace(4)*)
define void @f(i8 addrspace(4)* %p, i8 addrspace(3)* addrspace(1)* %l, i8 addrspace(1)* addrspace(1)* %g) {
  %a = call i8 addrspace(3)* @__to_local(i8 addrspace(4)* %p)
  %b = call i8 addrspace(3)* @__to_local(i8 addrspace(4)* %p)
  %c = call i8 addrspace(1)* @__to_global(i8 addrspace(4)* %p)
  %d = call i8* @__to_privat(i8 addrspace(4)* %p)
  ret void
}
)");
  EXPECT_THAT(result, HasSubstr("@__vesl_local_mem_size = external addrspace(999) externally_initialized global i32"));
  EXPECT_THAT(result,
              HasSubstr("@__vesl_private_mem_size = external addrspace(999) externally_initialized global i32"));
  // LLVM adds a suffix such as .1 when a second global asks for a taken name, so this shows that
  // both calls of __to_local share one size variable.
  EXPECT_THAT(result, Not(HasSubstr("@__vesl_local_mem_size.1")));
  EXPECT_THAT(result, HasSubstr("call i64 @llvm.vestrel.1549()"));
  EXPECT_THAT(result, HasSubstr("zext i32"));
  EXPECT_THAT(result, HasSubstr("add nuw i64"));
  // The lower bound is inclusive and the upper one exclusive, both unsigned, so the address just
  // past the segment is already outside.
  EXPECT_THAT(result, ContainsRegex("icmp uge i64 %[0-9]+, %[0-9]+"));
  EXPECT_THAT(result, ContainsRegex("icmp ult i64 %[0-9]+, %[0-9]+"));
  EXPECT_THAT(result, HasSubstr("%9 = addrspacecast i8 addrspace(4)* %p to i8 addrspace(3)*\n"
                                "  %10 = select i1 %8, i8 addrspace(3)* %9, i8 addrspace(3)* null"));
  // Here the select is the other way round from __to_local: a hit in either segment yields null,
  // and the cast pointer is the value for false.
  EXPECT_THAT(result,
              HasSubstr("%38 = or i1 %28, %36\n  %39 = select i1 %38, i8 addrspace(1)* null, i8 addrspace(1)* %37"));
  // A name of another length is no query.
  EXPECT_THAT(result, HasSubstr("call i8* @__to_privat"));
}

// The pass looks at the function that contains an instruction: _Z3fooff has the mangled name of a
// built-in and its body is marked, while k has a plain name and keeps strict arithmetic. The call
// of g is marked too, since it returns a float inside a built-in.
TEST_F(BuiltinRewriteTest, FastMathMarksTheFloatingPointOperationsOfBuiltins) {
  std::string result = run_on_module(R"(
declare float @g(float)
define float @_Z3fooff(float %x, float %y, i1 %c, i32 %n, <2 x float> %v) {
entry:
  %sum = fadd float %x, %y
  %called = call float @g(float %sum)
  %chosen = select i1 %c, float %called, float %y
  %less = fcmp olt float %chosen, %x
  %count = add i32 %n, 1
  %swapped = shufflevector <2 x float> %v, <2 x float> undef, <2 x i32> <i32 1, i32 0>
  br label %next
next:
  %merged = phi float [ %chosen, %entry ]
  ret float %merged
}
define float @k(float %x, float %y) {
entry:
  %sum = fadd float %x, %y
  ret float %sum
}
)",
                                     [](llvm::Module& module) { setFastMathOnBuiltins(module); });
  // Comparison, select, call and phi node are listed beside the addition because each can carry
  // fast-math flags of its own in LLVM.
  for (const char* marked : {"%sum = fadd fast float %x, %y", "%called = call fast float @g", "%chosen = select fast",
                             "%less = fcmp fast olt", "%merged = phi fast float"})
    EXPECT_THAT(result, HasSubstr(marked));
  // Which operations count as floating-point math is LLVM's to say; a floating-point phi node does.
  for (const char* plain :
       {"%count = add i32", "%swapped = shufflevector <2 x float>", "%sum = fadd float %x, %y\n  ret float %sum"})
    EXPECT_THAT(result, HasSubstr(plain));
}

}  // namespace
}  // namespace quor
