#include <gmock/gmock.h>

#include <cmath>
#include <regex>

#include "compiler/opencl/kernel_transform_options.h"
#include "compiler/opencl/library/tests/launch_fixture.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// A kernel @k of `body` over `parameters`, listed as a kernel and in "transform", with `attachments` on its definition
// and `metadata` after the lists (numbered from !5).
std::string kernel(const std::string& parameters, const std::string& body, const std::string& attachments = "",
                   const std::string& metadata = "") {
  std::string types = std::regex_replace(parameters, std::regex(" %\\w+"), "");
  return R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z15get_global_sizej(i32)
declare i64 @_Z12get_local_idj(i32)
define void @k()" +
         parameters + ") " + attachments + " {\nentry:\n" + body +
         "\n}\n!opencl.kernels = !{!0}\n!transform = !{!0}\n" + "!0 = !{void (" + types + ")* @k}\n" + metadata;
}

constexpr const char* kCopy = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %from = getelementptr inbounds float, float addrspace(1)* %in, i64 %i
  %v = load float, float addrspace(1)* %from, align 4
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %v, float addrspace(1)* %to, align 4
  ret void)";
constexpr const char* kCopyParameters = "float addrspace(1)* %out, float addrspace(1)* %in";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

class VectorizerPassTest : public BuiltinPassFixture {
 protected:
  // The module after the vectoriser with the options of "-fkernel-vectorizer" and `spec` ("" for none).
  std::string vectorize(const std::string& text, const char* spec = nullptr) {
    clcc_initialize_passes();
    settings = {};
    EXPECT_TRUE(spec ? request_vectorizer_with(settings, spec) : request_vectorizer(settings));
    return run(createKernelVectorizerPass(settings.vectorizer), text);
  }

  clcc_kernel_transform_options settings;
};

// Which kernels are vectorised, and by how many lanes, from the options, the hint and the work-group size.
TEST_F(VectorizerPassTest, WidthComesFromTheOptionsTheHintOrTheHeuristics) {
  const std::string hint = "!vec_type_hint !5";
  const std::string float_hint = "!5 = !{float undef, i32 0}\n";
  const std::string vector_hint = "!5 = !{<4 x float> undef, i32 0}\n";
  const std::string refuse =
      "!heuristics = !{!6}\n!6 = !{void (float addrspace(1)*, float addrspace(1)*)* @k, i32 0, i32 1}\n";
  auto classed = [](int width_class) {
    return "!heuristics = !{!6}\n!6 = !{void (float addrspace(1)*, float addrspace(1)*)* @k, i32 " +
           std::to_string(width_class) + ", i32 0}\n";
  };
  struct Case {
    const char* spec;
    std::string attachments;
    std::string metadata;
    const char* expected;  // The new kernel's name, or null for none.
  };
  const Case cases[] = {
      {nullptr, hint, float_hint, "@k.vf_4.vd_0("},
      {nullptr, hint, vector_hint, nullptr},
      {nullptr, "", "", nullptr},
      {nullptr, "", classed(1), "@k.vf_4.vd_0("},
      {nullptr, "", classed(5), "@k.vf_2.vd_0("},
      {nullptr, "", classed(9), nullptr},
      {nullptr, hint, float_hint + refuse, nullptr},
      {"8", "", refuse, "@k.vf_8.vd_0("},
      {"x4", "!reqd_work_group_size !7", "!7 = !{i32 6, i32 1, i32 1}\n", "@k.vf_2.vd_0("},
      {"x4", "!reqd_work_group_size !7", "!7 = !{i32 1, i32 1, i32 1}\n", nullptr},
      // A dimension that the options give is taken even where the kernel asks for no id in it.
      {"y4", "", "", "@k.vf_4.vd_1("},
  };
  for (const Case& test : cases) {
    std::string result = vectorize(kernel(kCopyParameters, kCopy, test.attachments, test.metadata), test.spec);
    SCOPED_TRACE(std::string(test.spec ? test.spec : "-") + " " + test.attachments + " " + test.metadata);
    if (!test.expected) {
      EXPECT_FALSE(changed);
      EXPECT_THAT(result, Not(HasSubstr(".vf_")));
      continue;
    }
    EXPECT_TRUE(changed);
    EXPECT_THAT(result, HasSubstr(std::string("define void ") + test.expected));
    // The new kernel replaces the old one in "transform" and joins the kernels.
    EXPECT_THAT(result, Not(HasSubstr("!transform = !{!0}")));
    EXPECT_THAT(result, HasSubstr("!opencl.kernels = !{!0, !"));
  }
}

// A kernel with two returns, and one whose control flow varies along the only dimension it uses, stay as they are.
TEST_F(VectorizerPassTest, KernelsTheLanesCannotFollowStay) {
  const char* two_returns = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %c = icmp eq float addrspace(1)* %out, null
  br i1 %c, label %done, label %store
store:
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float 1.0, float addrspace(1)* %to
  ret void
done:
  ret void)";
  const char* varying_branch = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %c = icmp ult i64 %i, 4
  br i1 %c, label %store, label %done
store:
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float 1.0, float addrspace(1)* %to
  br label %done
done:
  ret void)";
  for (const char* body : {two_returns, varying_branch}) {
    std::string result = vectorize(kernel("float addrspace(1)* %out", body), "4");
    EXPECT_FALSE(changed) << body;
    EXPECT_THAT(result, Not(HasSubstr(".vf_"))) << body;
  }
}

// Without a dimension in the options, the first that the kernel uses and whose control flow does not vary is taken,
// and no other is tried after it.
TEST_F(VectorizerPassTest, FirstUsableDimensionIsTakenAlone) {
  const char* body = R"(
  %y = call i64 @_Z13get_global_idj(i32 1)
  %z = call i64 @_Z13get_global_idj(i32 2)
  %c = icmp ult i64 %y, 4
  br i1 %c, label %store, label %done
store:
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %z
  store float 1.0, float addrspace(1)* %to
  br label %done
done:
  ret void)";
  EXPECT_THAT(vectorize(kernel("float addrspace(1)* %out", body), "2"), HasSubstr("define void @k.vf_2.vd_2("));
  // Dimension 2 is the one taken, and the heuristics refuse it: dimension 0, which the kernel does not use, stays.
  const std::string refused = "!heuristics = !{!6}\n!6 = !{void (float addrspace(1)*)* @k, i32 0, i32 1}\n";
  vectorize(kernel("float addrspace(1)* %out", body, "", refused));
  EXPECT_FALSE(changed);
}

// The ids of dimension D become the vectors of the source work-items' ids, its sizes W times the launched ones, and the
// launch divides D by W.
TEST_F(VectorizerPassTest, QueriesReportTheSourceWorkItems) {
  const char* body = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %j = call i64 @_Z13get_global_idj(i32 1)
  %n = call i64 @_Z15get_global_sizej(i32 0)
  %m = call i64 @_Z15get_global_sizej(i32 1)
  %s = add i64 %n, %m
  %t = add i64 %s, %j
  %v = add i64 %t, %i
  %to = getelementptr inbounds i64, i64 addrspace(1)* %out, i64 %i
  store i64 %v, i64 addrspace(1)* %to
  ret void)";
  std::string result = vectorize(
      kernel("i64 addrspace(1)* %out", body, "!reqd_work_group_size_multiple !5", "!5 = !{i32 2, i32 1, i32 1}\n"),
      "x4");
  EXPECT_THAT(result, HasSubstr("define void @k.vf_4.vd_0("));
  EXPECT_THAT(result, HasSubstr("mul nuw i64 %i, 4"));
  EXPECT_THAT(result, HasSubstr("add nuw <4 x i64> %.splat, <i64 0, i64 1, i64 2, i64 3>"));
  EXPECT_THAT(result, HasSubstr("mul nuw i64 %n, 4"));
  EXPECT_THAT(result, Not(HasSubstr("mul nuw i64 %m, 4")));
  EXPECT_THAT(result, Not(HasSubstr("mul nuw i64 %j, 4")));
  // The uniform sums stay scalar, nothing is made per lane, and they meet the ids once, as a vector; one wide store.
  EXPECT_THAT(result, HasSubstr("%t = add i64 %s, %j"));
  EXPECT_THAT(result, Not(HasSubstr("insertelement <4 x i64> undef")));
  EXPECT_THAT(result, HasSubstr("add <4 x i64> %.splat2, %"));
  EXPECT_THAT(result, HasSubstr("store <4 x i64> %"));
  // The multiple the kernel had, multiplied.
  EXPECT_THAT(result, HasSubstr("!{i32 8, i32 1, i32 1}"));
}

// Consecutive accesses become one wide access at the lowest lane's address; others, and volatile or atomic ones, one
// access per lane.
TEST_F(VectorizerPassTest, ConsecutiveAccessesBecomeWideOnes) {
  struct Case {
    const char* index;      // Of the load from %in, from %i and the kernel's %n.
    const char* qualifier;  // Of that load.
    std::vector<const char*> expected;
    int scalar_loads;  // Of %in, per lane.
  };
  const Case cases[] = {
      {"%x = add nsw i64 %i, 0", "", {"load <4 x float>, <4 x float> addrspace(1)*"}, 0},
      {"%a = sub nsw i64 %n, %i\n  %x = sub nsw i64 %a, 1",
       "",
       {"load <4 x float>", "<i32 3, i32 2, i32 1, i32 0>"},
       0},
      {"%x = mul i64 %i, 2", "", {}, 4},
      {"%x = add nsw i64 %i, 0", "volatile", {}, 4},
      // Every work-item reads a volatile location itself, even one that all of them share.
      {"%x = add nsw i64 %n, 0", "volatile", {}, 4},
  };
  for (const Case& test : cases) {
    std::string body = std::string("  %i = call i64 @_Z13get_global_idj(i32 0)\n  ") + test.index + R"(
  %from = getelementptr inbounds float, float addrspace(1)* %in, i64 %x
  %v = load )" + test.qualifier +
                       R"( float, float addrspace(1)* %from, align 4
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %v, float addrspace(1)* %to, align 4
  ret void)";
    std::string result = vectorize(kernel(kCopyParameters + std::string(", i64 %n"), body), "x4");
    SCOPED_TRACE(test.index + std::string(" ") + test.qualifier);
    EXPECT_THAT(result, HasSubstr("store <4 x float> %"));
    for (const char* line : test.expected) EXPECT_THAT(result, HasSubstr(line));
    std::string scalar = std::string("load ") + test.qualifier + (*test.qualifier ? " " : "") + "float, float";
    // The source kernel keeps its own load.
    EXPECT_EQ(occurrences(result, scalar), size_t(test.scalar_loads + 1));
  }
  // The sign extension of a sum demands that the sum does not wrap.
  auto extended = [&](const char* flag) {
    std::string body = std::string(R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %t = trunc i64 %i to i32
  %s = add )") + flag + R"( i32 %t, 1
  %x = sext i32 %s to i64
  %from = getelementptr inbounds float, float addrspace(1)* %in, i64 %x
  %v = load float, float addrspace(1)* %from, align 4
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %v, float addrspace(1)* %to, align 4
  ret void)";
    return vectorize(kernel(kCopyParameters, body), "x4");
  };
  EXPECT_THAT(extended("nsw"), HasSubstr("load <4 x float>"));
  EXPECT_THAT(extended(""), Not(HasSubstr("load <4 x float>")));
}

// Operators keep their flags; a scalar condition of a vector select is repeated over its lane's elements; element
// operations address each lane's elements.
TEST_F(VectorizerPassTest, OperatorsWidenWithTheirFlags) {
  const char* body = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %from = getelementptr inbounds <4 x float>, <4 x float> addrspace(1)* %in, i64 %i
  %v = load <4 x float>, <4 x float> addrspace(1)* %from, align 16
  %t = trunc i64 %i to i32
  %a = add nsw i32 %t, 3
  %d = sdiv exact i32 %a, 3
  %f = sitofp i32 %d to float
  %m = fmul fast float %f, 2.0
  %c = icmp slt i32 %a, 8
  %w = insertelement <4 x float> %v, float %m, i32 1
  %s = select i1 %c, <4 x float> %w, <4 x float> zeroinitializer
  %e = extractelement <4 x float> %s, i32 2
  %u = shufflevector <4 x float> %s, <4 x float> %v, <2 x i32> <i32 0, i32 5>
  %g = extractelement <2 x float> %u, i32 1
  %h = fadd float %e, %g
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %h, float addrspace(1)* %to, align 4
  ret void)";
  std::string result = vectorize(kernel("float addrspace(1)* %out, <4 x float> addrspace(1)* %in", body), "x2");
  EXPECT_THAT(result, HasSubstr("load <8 x float>"));
  EXPECT_THAT(result, HasSubstr("add nsw <2 x i32>"));
  EXPECT_THAT(result, HasSubstr("sdiv exact <2 x i32>"));
  EXPECT_THAT(result, HasSubstr("fmul fast <2 x float>"));
  EXPECT_THAT(result, HasSubstr("<8 x i32> <i32 0, i32 0, i32 0, i32 0, i32 1, i32 1, i32 1, i32 1>"));
  EXPECT_THAT(result, HasSubstr("<2 x i32> <i32 2, i32 6>"));
  // Element 0 of the first input and element 1 of the second, in each lane.
  EXPECT_THAT(result, HasSubstr("<4 x i32> <i32 0, i32 9, i32 4, i32 13>"));
  EXPECT_THAT(result, HasSubstr("insertelement <8 x float> %"));
  EXPECT_THAT(result, HasSubstr("store <2 x float>"));
}

// A phi node of a loop takes its values once the whole kernel has its forms; a private variable is every lane's own.
TEST_F(VectorizerPassTest, LoopValuesAndPrivateVariables) {
  const char* body = R"(
  %slot = alloca float, align 4
  %i = call i64 @_Z13get_global_idj(i32 0)
  %f = uitofp i64 %i to float
  br label %loop
loop:
  %sum = phi float [ 0.0, %entry ], [ %next, %loop ]
  %count = phi i32 [ 0, %entry ], [ %more, %loop ]
  %next = fadd float %sum, %f
  %more = add i32 %count, 1
  %again = icmp ult i32 %more, %n
  br i1 %again, label %loop, label %done
done:
  store float %next, float* %slot, align 4
  %r = load float, float* %slot, align 4
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %r, float addrspace(1)* %to, align 4
  ret void)";
  std::string result = vectorize(kernel("float addrspace(1)* %out, i32 %n", body), "x4");
  EXPECT_THAT(result, HasSubstr("phi <4 x float> [ zeroinitializer, %entry ], [ %"));
  // The counter is the same in every lane.
  EXPECT_THAT(result, HasSubstr("phi i32 [ 0, %entry ]"));
  EXPECT_EQ(occurrences(result, "alloca float"), 5u);  // The source kernel's and four lanes'.
}

// Built-ins on varying values call their vector overloads, which the library is linked again for; intrinsics their
// vector forms. What has no vector form is made per lane.
TEST_F(VectorizerPassTest, CallsTakeVectorOverloads) {
  const char* body = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %from = getelementptr inbounds float, float addrspace(1)* %in, i64 %i
  %v = load float, float addrspace(1)* %from, align 4
  %s = call float @_Z3sinf(float %v)
  %u = call float @_Z3sinf(float %scale)
  %f = call float @llvm.floor.f32(float %s)
  %x = call <4 x float> @_Z3maxDv4_ff(<4 x float> %vector, float %f)
  %y = extractelement <4 x float> %x, i32 0
  %nan = call i32 @_Z5isnanf(float %y)
  %h = fptrunc float %v to half
  %half_nan = call i32 @_Z5isnanDh(half %h)
  %b = sitofp i32 %nan to float
  %c = call i32 @_Z12convert_int4f(float %b)
  %p = call float @_Z6sincosfPf(float %v, float* null)
  %sum = fadd float %y, %p
  %all = fadd float %sum, %u
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %all, float addrspace(1)* %to, align 4
  ret void)";
  std::string text = kernel(kCopyParameters + std::string(", float %scale, <4 x float> %vector"), body) + R"(
declare float @_Z3sinf(float) readnone
declare float @llvm.floor.f32(float)
declare <4 x float> @_Z3maxDv4_ff(<4 x float>, float) readnone
declare i32 @_Z5isnanf(float) readnone
declare i32 @_Z5isnanDh(half) readnone
declare i32 @_Z12convert_int4f(float) readnone
declare float @_Z6sincosfPf(float, float*)
)";
  std::string result = vectorize(text, "x2");
  EXPECT_THAT(result, HasSubstr("call <2 x float> @_Z3sinDv2_f(<2 x float> %"));
  // On a uniform value, one call serves all lanes.
  EXPECT_THAT(result, HasSubstr("call float @_Z3sinf(float %scale)"));
  EXPECT_THAT(result, ContainsRegex("fadd <2 x float> %sum[0-9]+, %.splat"));
  EXPECT_THAT(result, HasSubstr("call <2 x float> @llvm.floor.v2f32(<2 x float> %"));
  // The scalar bound, one per lane, is repeated over that lane's four elements.
  EXPECT_THAT(result, HasSubstr("call <8 x float> @_Z3maxDv8_fS_(<8 x float> %"));
  EXPECT_THAT(result, HasSubstr("<8 x i32> <i32 0, i32 0, i32 0, i32 0, i32 1, i32 1, i32 1, i32 1>"));
  // The vector form of a relational built-in gives -1 for true, the scalar one 1.
  EXPECT_THAT(result, HasSubstr("call <2 x i32> @_Z5isnanDv2_f("));
  EXPECT_THAT(result, HasSubstr("sub <2 x i32> zeroinitializer, %"));
  // That of half gives shorts.
  EXPECT_THAT(result, HasSubstr("call <2 x i16> @_Z5isnanDv2_Dh(<2 x half> %"));
  EXPECT_THAT(result, HasSubstr("sext <2 x i16> %"));
  EXPECT_THAT(result, HasSubstr("call <2 x i32> @_Z12convert_int2Dv2_f("));
  EXPECT_EQ(occurrences(result, "call float @_Z6sincosfPf"), 3u);  // The source kernel's and two lanes'.
  EXPECT_THAT(result, HasSubstr("!relink_vesl = !{"));
}

// The overload of each widened built-in, and what its arguments become on the way.
TEST_F(VectorizerPassTest, BuiltinOverloadsAndTheirArguments) {
  struct Case {
    const char* declaration;  // Of the built-in, whose call takes %x (varying float), %u (uniform float) or %v.
    const char* call;
    const char* width;
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"declare <4 x i8> @_Z22convert_uchar4_sat_rteDv4_f(<4 x float>) readnone",
       "call <4 x i8> @_Z22convert_uchar4_sat_rteDv4_f(<4 x float> %v)",
       "x4",
       {"call <16 x i8> @_Z23convert_uchar16_sat_rteDv16_f(<16 x float> %"}},
      {"declare i32 @_Z7as_uintf(float) readnone",
       "call i32 @_Z7as_uintf(float %x)",
       "x4",
       {"call <4 x i32> @_Z8as_uint4Dv4_f(<4 x float> %"}},
      // The vector select chooses by the highest bit, the scalar one by a condition other than 0.
      {"declare float @_Z6selectffi(float, float, i32) readnone",
       "call float @_Z6selectffi(float %x, float %u, i32 %c)",
       "x2",
       {"icmp ne <2 x i32> %", "sext <2 x i1> %", "call <2 x float> @_Z6selectDv2_fS_Dv2_i("}},
      {"declare <4 x float> @_Z4stepfDv4_f(float, <4 x float>) readnone",
       "call <4 x float> @_Z4stepfDv4_f(float %x, <4 x float> %v)",
       "x2",
       {"call <8 x float> @_Z4stepDv8_fS_(<8 x float> %",
        "<8 x i32> <i32 0, i32 0, i32 0, i32 0, i32 1, i32 1, i32 1, i32 1>"}},
      {"declare <4 x float> @_Z5clampDv4_fff(<4 x float>, float, float) readnone",
       "call <4 x float> @_Z5clampDv4_fff(<4 x float> %v, float %u, float %x)",
       "x2",
       {"call <8 x float> @_Z5clampDv8_fS_S_(<8 x float> %"}},
      // Already a vector, the relational result keeps its -1.
      {"declare <4 x i32> @_Z5isnanDv4_f(<4 x float>) readnone",
       "call <4 x i32> @_Z5isnanDv4_f(<4 x float> %v)",
       "x2",
       {"call <8 x i32> @_Z5isnanDv8_f(<8 x float> %"}},
      // Each lane's mask picks among that lane's elements.
      {"declare <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float>, <4 x i32>) readnone",
       "call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %v, <4 x i32> %m)",
       "x2",
       {"and <8 x i32> %", "<i32 0, i32 0, i32 0, i32 0, i32 4, i32 4, i32 4, i32 4>",
        "call <8 x float> @_Z7shuffleDv8_fDv8_j("}},
  };
  for (const Case& test : cases) {
    std::string body = std::string(R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %from = getelementptr inbounds float, float addrspace(1)* %in, i64 %i
  %x = load float, float addrspace(1)* %from, align 4
  %c = fptosi float %x to i32
  %vectors = getelementptr inbounds <4 x float>, <4 x float> addrspace(1)* %quads, i64 %i
  %v = load <4 x float>, <4 x float> addrspace(1)* %vectors, align 16
  %masks = getelementptr inbounds <4 x i32>, <4 x i32> addrspace(1)* %selectors, i64 %i
  %m = load <4 x i32>, <4 x i32> addrspace(1)* %masks, align 16
  %r = )") + test.call +
                       R"(
  %to = getelementptr inbounds float, float addrspace(1)* %out, i64 %i
  store float %x, float addrspace(1)* %to, align 4
  ret void)";
    std::string text = kernel(kCopyParameters + std::string(", float %u, <4 x float> addrspace(1)* %quads, "
                                                            "<4 x i32> addrspace(1)* %selectors"),
                              body) +
                       test.declaration + "\n";
    std::string result = vectorize(text, test.width);
    for (const char* line : test.expected) EXPECT_THAT(result, HasSubstr(line)) << test.call;
    EXPECT_THAT(result, Not(HasSubstr("sub <8 x i32> zeroinitializer"))) << test.call;
  }
}

// Writes to memory on uniform operands happen once for each work-item: a call that writes and an atomic are made per
// lane, and each lane gets its own result.
TEST_F(VectorizerPassTest, UniformWritesHappenForEveryLane) {
  const char* body = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %printed = call i32 @report(i32 7)
  %old = atomicrmw add i32 addrspace(1)* %counter, i32 1 seq_cst
  %sum = add i32 %old, %printed
  %to = getelementptr inbounds i32, i32 addrspace(1)* %out, i64 %i
  store i32 %sum, i32 addrspace(1)* %to, align 4
  ret void)";
  std::string text = kernel("i32 addrspace(1)* %out, i32 addrspace(1)* %counter", body) + "declare i32 @report(i32)\n";
  std::string result = vectorize(text, "x4");
  EXPECT_EQ(occurrences(result, "call i32 @report(i32 7)"), 5u);
  EXPECT_EQ(occurrences(result, "atomicrmw add i32 addrspace(1)* %counter"), 5u);
  EXPECT_THAT(result, HasSubstr("store <4 x i32>"));
  // A branch on such a result would differ between lanes: that kernel stays.
  const char* branching = R"(
  %i = call i64 @_Z13get_global_idj(i32 0)
  %old = atomicrmw add i32 addrspace(1)* %counter, i32 1 seq_cst
  %first = icmp eq i32 %old, 0
  br i1 %first, label %store, label %done
store:
  %to = getelementptr inbounds i32, i32 addrspace(1)* %out, i64 %i
  store i32 1, i32 addrspace(1)* %to, align 4
  br label %done
done:
  ret void)";
  vectorize(kernel("i32 addrspace(1)* %out, i32 addrspace(1)* %counter", branching), "x4");
  EXPECT_FALSE(changed);
}

using VectorizerRunTest = LaunchFixture;

// The launch takes the vectorised variant for ranges that its width divides, and that variant, run over the range it
// is given, writes what the kernel writes; a kernel that the vectoriser refuses keeps its one variant.
TEST_F(VectorizerRunTest, ChosenVariantEqualsThePlainKernel) {
  const char* source = R"(
kernel __attribute__((vec_type_hint(float))) void shade(global float* out, global const float* in) {
  size_t i = get_global_id(0);
  float x = in[i];
  out[i] = sin(x) * 2.0f + floor(x) + in[get_global_size(0) - 1 - i] + get_local_id(0) + 100.0f * get_local_size(0) +
           1000.0f * get_global_size(0);
}
kernel __attribute__((vec_type_hint(float))) void looping(global float* out, global const float* in) {
  size_t i = get_global_id(0);
  float s = 0.0f;
  for (int k = 0; k < (int)in[i]; ++k) s += k;
  out[i] = s + sin(in[i]) * 2.0f + floor(in[i]) + in[get_global_size(0) - 1 - i] + get_local_id(0) +
           100.0f * get_local_size(0) + 1000.0f * get_global_size(0);
}
)";
  constexpr int kCount = 32;
  constexpr int kLocal = 16;
  struct Case {
    const char* option;
    const char* name;
    uint32_t width;  // 1: the kernel is not vectorised.
  };
  const Case cases[] = {{"-fkernel-vectorizer=x2", "shade", 2},
                        {"-fkernel-vectorizer=x8", "shade", 8},
                        {"-fkernel-vectorizer=16", "shade", 16},
                        // A hint of float fills four lanes.
                        {"-fkernel-vectorizer", "shade", 4},
                        // Its loop runs as often as each work-item's value says.
                        {"-fkernel-vectorizer", "looping", 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.option);
    recreate();
    build(source, test.option);
    clcc_kernel* kernel = nullptr;
    ASSERT_EQ(clcc_create_kernel(job, test.name, &kernel), CLCC_SUCCESS) << log();
    clcc_ndrange range{1, {kCount, 1, 1}, {kLocal, 1, 1}, {0, 0, 0}};
    clcc_launch_record launch{};
    ASSERT_EQ(clcc_kernel_select_launch(kernel, nullptr, &range, &launch), CLCC_SUCCESS);
    EXPECT_EQ(launch.ndrange.global_work_size[0], size_t{kCount / test.width});
    EXPECT_EQ(launch.ndrange.local_work_size[0], size_t{kLocal / test.width});
    std::span bytes(static_cast<const u8*>(launch.code.code), launch.code.size);
    ASSERT_EQ(container.read(bytes), Result::Ok);
    std::span<float> out = machine.allocate<float>(kCount);
    std::span<float> in = machine.allocate<float>(kCount);
    for (int i = 0; i < kCount; ++i) in[i] = 0.75f * i - 3;
    NdRange chosen{1, {launch.ndrange.global_work_size[0], 1, 1}, {launch.ndrange.local_work_size[0], 1, 1}, {0, 0, 0}};
    for (const RangePiece& piece : pieces_of(chosen))
      ASSERT_EQ(run(*container.root(), {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))},
                    grid_of(chosen, piece)),
                "");
    for (int i = 0; i < kCount; ++i) {
      float x = in[i];
      float sum = 0;
      if (test.width == 1)
        for (int k = 0; k < static_cast<int>(x); ++k) sum += k;
      float expected = sum + std::sin(x) * 2.0f + std::floor(x) + in[kCount - 1 - i] + float(i % kLocal) +
                       100.0f * kLocal + 1000.0f * kCount;
      EXPECT_NEAR(out[i], expected, 1e-3f) << i;
    }
  }
}

// The linear ids and the enqueued size of the widened or unrolled dimension count the work-items that the lanes or
// the copies stand for, in two dimensions.
TEST_F(VectorizerRunTest, LinearIdsAndTheEnqueuedSizeFollowTheLanes) {
  const char* source = R"(
kernel void linear(global float* out) {
  out[get_global_id(1) * get_global_size(0) + get_global_id(0)] =
      get_enqueued_local_size(0) + 1000.0f * get_local_linear_id() + 100000.0f * get_global_linear_id();
}
)";
  constexpr int kWidth = 32, kHeight = 2, kLocal = 16, kFactor = 4;
  for (const char* option : {"-cl-std=CL2.0 -fkernel-vectorizer=x4", "-cl-std=CL2.0 -fkernel-unroller=x4",
                             "-cl-std=CL2.0 -fkernel-unroller-stride=x4"}) {
    SCOPED_TRACE(option);
    recreate();
    build(source, option);
    clcc_kernel* kernel = nullptr;
    ASSERT_EQ(clcc_create_kernel(job, "linear", &kernel), CLCC_SUCCESS) << log();
    clcc_ndrange range{2, {kWidth, kHeight, 1}, {kLocal, kHeight, 1}, {0, 0, 0}};
    clcc_launch_record launch{};
    ASSERT_EQ(clcc_kernel_select_launch(kernel, nullptr, &range, &launch), CLCC_SUCCESS);
    EXPECT_EQ(launch.ndrange.global_work_size[0], size_t{kWidth / kFactor});
    std::span bytes(static_cast<const u8*>(launch.code.code), launch.code.size);
    ASSERT_EQ(container.read(bytes), Result::Ok);
    std::span<float> out = machine.allocate<float>(kWidth * kHeight);
    NdRange chosen{2,
                   {launch.ndrange.global_work_size[0], launch.ndrange.global_work_size[1], 1},
                   {launch.ndrange.local_work_size[0], launch.ndrange.local_work_size[1], 1},
                   {0, 0, 0}};
    for (const RangePiece& piece : pieces_of(chosen))
      ASSERT_EQ(run(*container.root(), {bytes_of(machine.address_of(out))}, grid_of(chosen, piece)), "");
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        float local_linear = y * kLocal + x % kLocal;
        EXPECT_EQ(out[y * kWidth + x], kLocal + 1000.0f * local_linear + 100000.0f * (y * kWidth + x)) << x << "," << y;
      }
    }
  }
}

// A kernel with a required work-group size runs its vector form in groups of the required size divided by the width.
TEST_F(VectorizerRunTest, ARequiredWorkGroupSizeIsDividedByTheWidth) {
  const char* source = R"(
kernel __attribute__((reqd_work_group_size(16, 1, 1))) void required(global float* out) {
  out[get_global_id(0)] = get_local_id(0) + 100.0f * get_local_size(0) + 1000.0f * get_enqueued_local_size(0);
}
)";
  constexpr int kCount = 64, kLocal = 16;
  build(source, "-cl-std=CL2.0 -fkernel-vectorizer=x4");
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "required", &kernel), CLCC_SUCCESS) << log();
  clcc_ndrange range{1, {kCount, 1, 1}, {kLocal, 1, 1}, {0, 0, 0}};
  clcc_launch_record launch{};
  ASSERT_EQ(clcc_kernel_select_launch(kernel, nullptr, &range, &launch), CLCC_SUCCESS);
  EXPECT_EQ(launch.ndrange.global_work_size[0], size_t{kCount / 4});
  EXPECT_EQ(launch.ndrange.local_work_size[0], size_t{kLocal / 4});
  std::span bytes(static_cast<const u8*>(launch.code.code), launch.code.size);
  ASSERT_EQ(container.read(bytes), Result::Ok);
  std::span<float> out = machine.allocate<float>(kCount);
  NdRange chosen{1, {launch.ndrange.global_work_size[0], 1, 1}, {launch.ndrange.local_work_size[0], 1, 1}, {0, 0, 0}};
  for (const RangePiece& piece : pieces_of(chosen))
    ASSERT_EQ(run(*container.root(), {bytes_of(machine.address_of(out))}, grid_of(chosen, piece)), "");
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(out[i], i % kLocal + 100.0f * kLocal + 1000.0f * kLocal) << i;
}

}  // namespace
}  // namespace quor
