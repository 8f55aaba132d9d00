// What the passes leave of small shaders.

#include <gtest/gtest.h>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/api/tests/test_compile.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor::test {
namespace {

using gpu::ShaderVariant;

// The version must come first in a shader and the precision follows it here, so the text brings
// neither. A test that needs another version, or an extension, which has to be named before any
// other code, builds its Source by hand.
Source shader(cmpbe_shader_kind kind, const std::string& text) {
  return {kind, "#version 320 es\nprecision highp float;\n" + text};
}

// Counts matches that do not overlap: the recursion goes on behind the match just found, so "aaa"
// holds "aa" once. The word must not be empty, because it would match at 0 without shortening the
// text and the recursion would not end.
size_t count(std::string_view text, std::string_view word) {
  const size_t at = text.find(word);
  return at == text.npos ? 0 : 1 + count(text.substr(at + word.size()), word);
}

// The instructions, without the symbol table.
std::string code(const Compile& compile) {
  const std::string text = final_lir(compile);
  // The cut keeps the newline in front of the first entry, so a search for "\nentry " counts that
  // entry too. Without any entry, find returns npos and substr throws.
  return text.substr(text.find("\nentry "));
}

// Tests list an empty request in front of this one, so that the variant without the flag is made
// beside the flagged one and the two can be told apart in the listing.
cmpbe_variant_request variant(ShaderVariant flag) { return {static_cast<uint32_t>(flag)}; }

TEST(Passes, LeaveTheExpectedOperations) {
  const struct {
    const char* body;
    const char* operation;
    // Instructions left in the listing, not times executed. The loop from 9 down by 4 runs for 9,
    // 5 and 1, so full unrolling leaves three sines; 400 rounds are too many for that and leave
    // two, and an unknown bound leaves one.
    size_t count;
  } cases[] = {
      {"float t[2]; t[0] = a.x; t[1] = a.y; o = vec4(t[1] + t[0]);", "alloca", 0},
      {"float t[4] = float[](a.x, a.y, a.z, a.w); o = vec4(t[n]);", "alloca", 1},
      {"float t[4] = float[](1., 5., 7., 9.); o = vec4(t[n]);", "alloca", 0},
      {"o = sin(a) + sin(a);", "sin", 1},
      {"o = vec4(sin(a).x);", "sin f32 ", 1},
      {"o = a * 1.0 + (vec4(2) * vec4(3));", "fmul", 0},
      {"o = a; if (n > 0) o = -a;", "phi", 0},
      {"o = a; for (int i = 0; i < 5; ++i) o = sin(o);", "sin", 5},
      {"o = a; for (int i = 9; i >= 0; i -= 4) o = sin(o);", "sin", 3},
      {"o = a; for (int i = 0; i < 400; ++i) o = sin(o);", "sin", 2},
      {"o = a; for (int i = 0; i < n; ++i) o = sin(o);", "sin", 1},
      {"o = a; for (;;) if (o.x > 0.0) discard;", "discard", 2},  // One is the alpha test's.
  };
  for (const auto& [body, operation, expected] : cases) {
    // The "= " in front ties the match to an instruction that defines a value. The row "sin f32 "
    // ends in a space so that a vector type such as f32x4 does not match: the sine must have been
    // narrowed to the one lane in use.
    const std::string text = code({{shader(
        CMPBE_SHADER_FRAGMENT, std::string("in vec4 a; uniform int n; out vec4 o; void main() {") + body + "}")}});
    EXPECT_EQ(count(text, std::string("= ") + operation), expected) << body << text;
  }
}

// A barrier uses nothing and nothing uses it: only its place among the accesses keeps it, up to code generation.
TEST(Passes, BarriersStayBetweenTheAccessesTheyOrder) {
  // Every invocation writes its own lane and reads the mirrored one, so invocation 0 reads what 63
  // wrote. The result depends on the barriers standing between that store and that load.
  const std::string text = code({{shader(CMPBE_SHADER_COMPUTE, R"(
    layout(local_size_x = 64) in;
    shared uint lanes[64];
    buffer Data { uint values[]; };
    void main() {
      uint own = gl_LocalInvocationID.x;
      lanes[own] = own;
      barrier();
      memoryBarrierShared();
      values[own] = lanes[63u - own];
    })")}});
  // Zero is a valid start, since the text begins with the newline before the first entry and no
  // operation can be found at 0.
  size_t previous = 0;
  for (const char* operation : {"= store", "= control_barrier", "= memory_barrier", "= load"}) {
    // Finds the first operation of the kind. A load moved ahead of the barriers would therefore be
    // the one found, and the comparison below would fail.
    const size_t at = text.find(operation);
    // This has to stop the test: npos is the largest size_t, so the order check below would pass
    // for an operation that is missing.
    ASSERT_NE(at, text.npos) << operation << text;
    EXPECT_LT(previous, at) << operation << text;
    previous = at;
  }
}

TEST(Passes, LinkingDropsOutputsThatAreNeitherReadNorCaptured) {
  Compile compile{{shader(CMPBE_SHADER_VERTEX,
                          "in vec4 p; out vec4 used, idle; void main() { gl_Position = used = p; idle = cos(p); }"),
                   shader(CMPBE_SHADER_FRAGMENT, "in vec4 used, idle; out vec4 o; void main() { o = used; }")}};
  // The cosine feeds nothing but `idle`, so its absence shows that the output went together with
  // the code that computed it.
  EXPECT_EQ(count(final_lir(compile), "= cos"), 0u);
  // The shaders stay as they are and just the request changes, so the cosine that comes back is
  // due to the capture alone.
  compile.variants[0].has_xfb = true;
  EXPECT_EQ(count(final_lir(compile), "= cos"), 1u);
}

TEST(Passes, LinkingForwardsAConstantOutputOnlyIfNothingElseIsStored) {
  const Source fragment = shader(CMPBE_SHADER_FRAGMENT, "in vec4 v; out vec4 o; void main() { o = v; }");
  // The fragment shader is the same in both calls and reads `v` once, so the count tells whether
  // that read is still a load or has become the constant.
  const auto loads = [&](const std::string& body) {
    return count(
        final_lir({{shader(CMPBE_SHADER_VERTEX, "in vec4 p; out vec4 v; void main() { gl_Position = p; " + body + "}"),
                    fragment}}),
        "= varying_load");
  };
  EXPECT_EQ(loads("v = vec4(0.5);"), 0u);
  // The second store happens for some vertices only, so `v` has no single value that could be put
  // in place of the load.
  EXPECT_EQ(loads("v = vec4(0.5); if (p.x > 0.0) v = vec4(1);"), 1u);
}

// An input with a location is fed by the output of that location, not by an output of its name that has none, so
// the output of its name feeds nothing and is dropped.
TEST(Passes, LinkingPairsAnInputWithALocationByItsLocationAlone) {
  const Source fragment =
      shader(CMPBE_SHADER_FRAGMENT, "layout(location = 0) in vec4 v; out vec4 o; void main() { o = v; }");
  // The vertex shader offers both candidates, `v` by name and `a` by location, and the cosine
  // marks the one that must lose. One load has to remain, because `a` is not a constant.
  const std::string text = final_lir({{shader(CMPBE_SHADER_VERTEX,
                                              "in vec4 p; out vec4 v; layout(location = 0) out vec4 a; void main() { "
                                              "gl_Position = p; v = cos(p); a = p; }"),
                                       fragment}});
  EXPECT_EQ(count(text, "= varying_load"), 1u) << text;
  EXPECT_EQ(count(text, "= cos"), 0u) << text;
}

TEST(Passes, AFourTapBlurGetsAVariantWithAShortCut) {
  // The text has no version line and is thus GLSL ES 1.00, which has texture2D, varying and
  // gl_FragColor. The first three taps are fixed: `c` at p, then two along `d`, which is itself
  // read from the texture.
  const auto blur = [](const std::string& last_tap) {
    const std::string text =
        "precision mediump float; uniform sampler2D s, t; varying vec2 p;"
        "void main() { vec4 c = texture2D(s, p); vec2 d = c.zw;"
        "gl_FragColor = c + texture2D(s, p + d * 0.1) + texture2D(s, p + d * 0.2) + " +
        last_tap + "; }";
    // The variant is requested every time, so a missing entry means that the passes found no short
    // cut for this shader.
    return count(
        final_lir({.sources = {{CMPBE_SHADER_FRAGMENT, text}}, .variants = {{}, variant(ShaderVariant::NoLod)}}),
        "entry __start_nolod");
  };
  EXPECT_EQ(blur("texture2D(s, p + d * 0.3)"), 1u);
  // A last tap from another texture, or one along `p` instead of `d` as in the next line, breaks
  // the pattern, and no variant is made.
  EXPECT_EQ(blur("texture2D(t, p + d * 0.3)"), 0u);
  EXPECT_EQ(blur("texture2D(s, p + p * 0.3)"), 0u);
}

TEST(Passes, AControlShaderGetsAVariantThatReadsNoIndices) {
  const Source control =
      shader(CMPBE_SHADER_TESS_CONTROL,
             "layout(vertices = 1) out; void main() { gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position; }");
  const std::string text = code({.sources = {control}, .variants = {{}, variant(ShaderVariant::NoIndexBuffer)}});
  EXPECT_EQ(count(text, "\nentry "), 2u) << text;
  // Two entries but one reference: one variant still reads the index buffer and the other does
  // not. The symbol table is cut off by code(), so the count covers the instructions alone.
  EXPECT_EQ(count(text, "@gl_quor_IndexBuffer"), 1u) << text;
}

// Only a shader that writes out what it samples from an external texture, and nothing else, gets the variant whose
// colour transform reads its coefficients from the fast-access uniforms.
TEST(Passes, AnExternalSampleWrittenStraightOutGetsAFastColourTransform) {
  const struct {
    const char* declarations;
    const char* body;
    // Either 1 or 0. The rows with 0 each add one thing to the plain copy: a replaced alpha,
    // arithmetic, a discard, a depth write, a second sample, a second output or a buffer store.
    // The precision of the output does not matter.
    size_t variants;
  } cases[] = {
      {"out vec4 o;", "o = texture(s, p);", 1},
      {"out mediump vec4 o;", "o = texture(s, p);", 1},
      {"out vec4 o;", "o = vec4(texture(s, p).rgb, 1.0);", 0},
      {"out vec4 o;", "o = texture(s, p) * 0.5;", 0},
      {"out vec4 o;", "o = texture(s, p); if (p.x > 0.5) discard;", 0},
      {"out vec4 o;", "o = texture(s, p); gl_FragDepth = p.y;", 0},
      {"out vec4 o; uniform samplerExternalOES t;", "o = texture(s, p) + texture(t, p);", 0},
      {"out vec4 o[2];", "o[0] = texture(s, p); o[1] = o[0];", 0},
      {"out vec4 o; layout(std430) buffer B { vec4 v; };", "o = texture(s, p); v = o;", 0},
  };
  for (const auto& [declarations, body, expected] : cases) {
    const std::string text = std::string(
                                 "#version 310 es\n#extension GL_OES_EGL_image_external_essl3 : require\n"
                                 "precision highp float; uniform samplerExternalOES s; in vec2 p; ") +
                             declarations + " void main() { " + body + " }";
    const std::string lir = code({.sources = {{CMPBE_SHADER_FRAGMENT, text}},
                                  .variants = {{}, variant(ShaderVariant::FastExternalSamplerTransform)}});
    // The marker stands in the listing once for the fast variant, so its count is the number of
    // such variants that were made.
    EXPECT_EQ(count(lir, "_0x2000 !"), expected) << body << lir;
    // The general transform is arithmetic by then.
    EXPECT_EQ(count(lir, "= color_transform"), expected) << body;
  }
}

// A four-tap blur along a vector read from its own texture gets, in a function of its own, a short cut for a vector of
// zero: one sample, four times. What waits for the sum comes after the two paths meet; the rest stays in front.
TEST(Passes, AMotionBlurGetsAShortCutForAPixelThatStandsStill) {
  // All four taps lie at p plus a multiple of v, and v itself is sampled at p. For v = 0 each tap
  // falls on p, so the sum is four times the sample that the test of v has already fetched.
  const Source blur = {CMPBE_SHADER_FRAGMENT,
                       "precision highp float; uniform sampler2D s; varying vec2 p; void main() {"
                       " vec2 v = texture2D(s, p).xy; gl_FragColor = texture2D(s, p + v * 0.1) +"
                       " texture2D(s, p + v * 0.2) + texture2D(s, p + v * 0.3) + texture2D(s, p + v * 0.4); }"};
  const std::string text = code({.sources = {blur}, .variants = {{}, variant(ShaderVariant::NoLod)}});
  const size_t start = text.find("entry __start_nolod");
  ASSERT_NE(start, text.npos) << text;
  std::string_view function = std::string_view(text).substr(start);
  // Cuts the function off before the next entry. If it is the last one, find returns npos and the
  // rest of the text is taken.
  function = function.substr(0, function.find("\nentry ", 1));
  std::vector<std::string_view> blocks;
  for (std::string_view rest = function.substr(function.find("\nbb")); !rest.empty();) {
    // The search starts at 1 because each piece begins with the "\nbb" of its own block, which
    // would otherwise be found again and give an empty piece for ever.
    const size_t next = rest.find("\nbb", 1);
    blocks.push_back(rest.substr(0, next));
    rest = next == rest.npos ? std::string_view() : rest.substr(next);
  }
  // Must stop the test before the four blocks are indexed. The names given to them below rely on
  // the order in which they are printed.
  ASSERT_EQ(blocks.size(), 4u) << text;
  const std::string_view test = blocks[0], still = blocks[1], moving = blocks[2], join = blocks[3];
  EXPECT_EQ(count(test, "= texture_sample"), 1u) << text;
  EXPECT_EQ(count(test, "branch "), 1u) << text;
  // No sample here: the still path multiplies the one from the test block, where the moving path
  // takes its four taps anew.
  EXPECT_EQ(count(still, "= texture_sample"), 0u) << text;
  EXPECT_EQ(count(still, "= fmul f16x4"), 1u) << text;
  EXPECT_EQ(count(moving, "= texture_sample"), 4u) << text;
  EXPECT_EQ(count(join, "= phi f16x4"), 1u) << text;
  // The blend needs the sum, so it comes after the phi that merges both paths. Constants do not
  // depend on the sum and must have stayed in front of the branch.
  EXPECT_EQ(count(join, "= blend"), 1u) << text;
  EXPECT_EQ(count(join, "= constant"), 0u) << text;
}

// A vertex shader runs once for all views: an output that the view changes becomes an array with an element for each
// view that is drawn; the others keep their types, and are stored once when every view is drawn.
TEST(Passes, MultiviewMakesAViewDependentOutputAnArrayOfTheDrawnViews) {
  const struct {
    uint32_t views;
    uint16_t disabled;
    // The views less the bits set in the mask: four views with 0b0100 leave three, and with 0b1010
    // two.
    size_t elements;
  } cases[] = {{2, 0, 2}, {4, 0b0100, 3}, {4, 0b1010, 2}};
  const Source fragment = shader(CMPBE_SHADER_FRAGMENT, "in vec4 v; out vec4 o; void main() { o = v; }");
  for (const auto& [views, disabled, elements] : cases) {
    // The position adds the view's index and so differs by view, while `v` copies the attribute
    // and does not.
    const Source vertex = {
        CMPBE_SHADER_VERTEX,
        "#version 300 es\n#extension GL_OVR_multiview : require\nlayout(num_views = " + std::to_string(views) +
            ") in;\nin vec4 p; out vec4 v; void main() { gl_Position = p + float(gl_ViewID_OVR); "
            "if (p.x > 0.0) gl_PointSize = 2.0; v = p; }"};
    Compile compile{{vertex, fragment}};
    compile.desc.disabled_views_mask = disabled;
    const std::string text = final_lir(compile);
    const std::string position = "@gl_Position space 1 size " + std::to_string(elements);
    // The text runs to the end of the symbol's line, so a further attribute there would fail the
    // test as well.
    EXPECT_EQ(count(text, position + " address 0 builtin 64 !gfx.is_used=1 !gfx.is_view_dependent=1\n"), 1u)
        << views << " " << disabled << text;
    const size_t output = text.find("@v space 1 size 1 ");
    ASSERT_NE(output, text.npos) << text;
    // Looks at the line of `v` alone, since the position's line holds the same word.
    EXPECT_EQ(count(text.substr(output, text.find('\n', output) - output), "is_view_dependent"), 0u) << text;
    if (!disabled) {
      // Ends before the fragment module, whose own reference to `v` would be counted too.
      const std::string_view vertex_code = std::string_view(text).substr(0, text.find("\nmodule frag"));
      EXPECT_EQ(count(vertex_code, "symbol_ref ptr32(1) @v\n"), 1u) << text;
    }
  }
}

TEST(Passes, SchedulesHaveTheirStepsInOrder) {
  // Name and level are joined without a gap, so "loop_unroll2" is the pass loop_unroll with
  // min_level 2, while in "tls2alloca0" just the last digit is the level.
  const auto names = [](cmpbep_schedule schedule) {
    std::string text;
    for (const cmpbep_pass_step& step : schedule)
      text += std::string(step.pass.name) + std::to_string(step.min_level) + ' ';
    return text;
  };
  // The whole schedule is compared as one string, so adding, dropping or moving a step, or
  // changing its level, needs the same change here. A pass may occur several times, as
  // simplify_nodes does.
  EXPECT_EQ(
      names(cmpbep_get_ir_schedule()),
      "legalize_cfg0 split_blocks0 inline_functions0 tls2alloca0 mem2reg0 transform_for_multiview0 simplify_nodes0 "
      "rewrite_tex_ops2 split_vector_combine0 alloca2const0 constant_fold_blocks1 loop_unroll2 "
      "constant_fold_blocks2 optimize_basic_block_sequences1 optimize_basic_block_joins0 cse_nodes1 "
      "simplify_nodes1 motion_blur_opt2 geometry_static_vertex_count0 simplify_nodes1 mem2reg1 simplify_nodes1 "
      "varying_precision0 remove_undefs1 cmpbep_sampler_srgb_workaround0 ");
  EXPECT_EQ(names(cmpbep_get_llvm_schedule()),
            "fast_external_sampler_transform_variant2 no_index_buffer_variant0 conditional_select0 optimize_precision0 "
            "rewrite_sampler_transform_variant2 "
            "remove_dead_code0 simplify_nodes0 normalize_before_llvm0 gles_addr_alloc0 lir2llvm0 ");
  // Differs from the first IR schedule in more than its passes: the first constant_fold_blocks has
  // level 0 instead of 1, and geometry_static_vertex_count comes last.
  EXPECT_EQ(names(cmpbep_get_spirv_ir_schedule()),
            "legalize_cfg0 split_blocks0 inline_functions0 tls2alloca0 optimize_basic_block_sequences0 mem2reg0 "
            "transform_for_multiview0 simplify_nodes0 yuv_conversion0 split_vector_combine0 alloca2const0 "
            "constant_fold_blocks0 "
            "loop_unroll2 constant_fold_blocks2 optimize_basic_block_sequences1 optimize_basic_block_joins0 "
            "cse_nodes1 simplify_nodes1 mem2reg1 simplify_nodes1 varying_precision0 remove_undefs1 "
            "geometry_static_vertex_count0 ");
  // inline_functions runs here although the IR schedule above has it too, this time after
  // spirv_inline_blend_shader.
  EXPECT_EQ(names(cmpbep_get_spirv_llvm_schedule()),
            "spirv_inline_blend_shader0 inline_functions0 conditional_select0 optimize_precision1 remove_dead_code0 "
            "spirv_addr_alloc0 simplify_nodes0 normalize_before_llvm0 lir2llvm0 ");
}

// Requests are made unique as they are read; the pilot and split steps may then make equal variants, which stay.
TEST(Passes, VariantsAreMadeUniqueOnlyAsTheRequestsAreRead) {
  const auto variant_count = [](bool pilot, bool split) {
    // The empty request is listed twice, so three requests make two variants before the other
    // steps run.
    Compile compile{.sources = {shader(CMPBE_SHADER_VERTEX, "in vec4 p; void main() { gl_Position = p; }")},
                    .variants = {{}, variant(ShaderVariant::Pilot), {}}};
    compile.desc.pilot_variants = pilot;
    compile.desc.split_position_variants = split;
    size_t count = 0;
    // Runs inside run(), so the count is read after that call; it stays 0 if the compile ends
    // before the inspection.
    compile.inspect = [&](cmpbep_context& context) { count = context.variant_count; };
    EXPECT_EQ(run(compile).result, CMPBE_OK);
    return count;
  };
  EXPECT_EQ(variant_count(false, false), 2u);
  EXPECT_EQ(variant_count(true, false), 2u);
  // The split step turns the two variants into four.
  EXPECT_EQ(variant_count(true, true), 4u);
}

}  // namespace
}  // namespace quor::test
