// What the back-end makes of the parts of a shader that only a program description gives meaning to.

#include <gmock/gmock.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "compiler/codegen/codegen.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/tests/test_module.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/descriptors/shader_words.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

// Compiles small shaders written as IR text and checks the machine code, tables and statistics
// that come out. The text goes through TestModule to generateCode, and the object it yields is
// read into a container whose entry points the tests examine as fields or as disassembly. The text
// builders supply the header and the surrounding instructions, so that a test writes mainly the
// part it is about. Tests that need the module afterwards, or that expect an error, call
// generateCode themselves. Options set through setCodeGenOption lie outside the request, so the
// tests that set one set it back after their compile.
struct Compiled {
  CodeGenResult result;
  Qbs2Container container;

  // The module lives only until the constructor returns. GoogleTest's fatal assertions cannot
  // stand in a constructor, so a failed compile or read is recorded with EXPECT and the test goes
  // on with the object; a test that indexes the entries can assert their number first.
  Compiled(const std::string& text, CodeGenRequest request) {
    TestModule module(text);
    result = generateCode(*module, request);
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(failed(container.read(result.object)));
  }

  std::span<cmpbe_chunk_EBIN> entries() { return container.root()->common()->binaries(); }
  // Returns a string of its own, so a test may call it on a temporary, as in
  // Compiled(...).code(0), and keep the text. The index must be below entries().size(), since
  // indexing a span is not checked.
  std::string code(size_t entry) { return gpu::isa::disassemble(entries()[entry].machine_code()); }
};

constexpr CodeGenRequest kFragment{.variant = llvm::CodeGenVariant::Fragment};

// `colour` must define %colour as a <4 x float>. It may open with its own entry label and add
// further blocks, but its last block must have no terminator: the alpha test, the blend and the
// return are appended there. With a body that ends in join:, they become part of that block. The
// names %alpha, %rasterised and %coverage are taken.
std::string fragmentShader(const std::string& variants, const std::string& colour) {
  return "; STAGE: fragment\n; VARIANTS: " + variants + "\n; SYMBOL: u 100 16\ndefine void @main() {\n" + colour + R"(
      %alpha = extractelement <4 x float> %colour, i32 3
      %rasterised = call i32 @Coverage()
      %coverage = call i32 @AlphaTest(float %alpha, i32 %rasterised)
      call void @Blend(<4 x float> %colour, i32 0, i32 %coverage)
      ret void
    })";
}

// A compute shader that reads from `in` and writes to `out`, with `code` in its entry block.
std::string makeComputeShader(const std::string& code) {
  // The entry label is written out so that a phi in `code` can name %entry. If `code` adds blocks,
  // the return falls into the last one, which must therefore be left open. %in comes from the
  // global id and is unknown when compiling, while %out is the constant address 4096.
  return "; STAGE: compute\ndefine void @main() {\nentry:\n"
         "%id = call i32 @GlobalId(i32 0)\n"
         "%in = inttoptr i32 %id to float addrspace(1)*\n"
         "%out = inttoptr i32 4096 to float addrspace(1)*\n" +
         code + "\nret void\n}";
}

constexpr char kVaryingColour[] = "%colour = call <4 x float> @LoadVarying(i32 0, i32 0)";

TEST(MachineCode, ASmallFragmentShaderGetsAVariantWithoutAlphaTest) {
  Compiled both(fragmentShader("0$4096", kVaryingColour), kFragment);
  ASSERT_EQ(both.entries().size(), 2u);
  for (size_t entry = 0; entry < 2; ++entry) {
    // Each entry is judged by its own variant bits, so the order of the two does not matter: with
    // NoAtest clear, `tests` is true and ATEST must appear; with it set, ATEST must be absent.
    bool tests = !(both.entries()[entry].fsha.variant & to_underlying(gpu::ShaderVariant::NoAtest));
    EXPECT_EQ(both.code(entry).find("ATEST") != std::string::npos, tests) << both.code(entry);
    EXPECT_THAT(both.code(entry), HasSubstr("BLEND"));
    EXPECT_EQ(both.entries()[entry].fsha.nof_reg, 32u);
  }

  // The variants and the varying are the same as above, so the fall from two entries to one is
  // owed to the discard. The one that remains must keep its alpha test.
  Compiled discarding(fragmentShader("0$4096", std::string(kVaryingColour) + R"(
      %red = extractelement <4 x float> %colour, i32 0
      %dark = fcmp olt float %red, 0.5
      call void @Discard(i1 %dark))"),
                      kFragment);
  ASSERT_EQ(discarding.entries().size(), 1u);
  EXPECT_THAT(discarding.code(0), HasSubstr("ATEST"));
}

// The loads move to the top of their block, yet stay below the copy of the sample word that they read: the verifier
// runs after each pass.
TEST(MachineCode, TwoVaryingsArePreloadedAndTheRestShareTheirPlace) {
  std::string sum = "%sample = call i32 @SampleWord()\n%sum0 = fadd <4 x float> zeroinitializer, zeroinitializer\n";
  // The interpolation word is passed in the IR as a decimal constant made from the bit field
  // itself, so the text follows the encoding if that changes.
  std::string word =
      std::to_string(gpu::InterpolationWord().set(gpu::InterpolationWord::kMode, gpu::InterpolationMode::Sample).bits);
  for (char index = '0'; index < '4'; ++index) {
    // Chains the four loads into one sum so that each is used. For index '0' the result is %sum1,
    // for '2' it is %sum3, and for '3' it is %colour, the name that fragmentShader expects. Only
    // the varying index differs between the loads; mode and sample word are the same.
    std::string i(1, index), result = index == '3' ? "%colour" : "%sum" + std::string(1, index + 1);
    sum += "%v" + i + " = call <4 x float> @LoadVaryingAt(i32 " + word + ", i32 %sample, i32 " + i + ")\n" + result +
           " = fadd <4 x float> %sum" + i + ", %v" + i + "\n";
  }
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "true"));
  Compiled shader(fragmentShader("0", sum), kFragment);
  // Set back right after the compile, before any check that could leave the test. Compiled only
  // records its failures, so this line is also reached when the compile reports an error.
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "false"));
  const cmpbe_chunk_PDSC& preloads = *shader.entries()[0].bfre->pdsc;
  // The second preload must be varying 1 with all four components, which the field holds as 3. The
  // loads of varyings 2 and 3 are left in the code, where they are to retrieve the place instead
  // of computing one.
  auto second = gpu::MessagePreload::from_bits(preloads.varying1);
  EXPECT_EQ(second.get(gpu::MessagePreload::kVarying), 1);
  EXPECT_EQ(second.get(gpu::MessagePreload::kComponentsMinus1), 3);
  EXPECT_THAT(shader.code(0), testing::AllOf(HasSubstr("retrieve"), Not(HasSubstr("clobber"))));
}

// Shaders share their compiler, so what one shader's places were must not change the next one's code.
TEST(MachineCode, AllVaryingsAtOnePlaceShareItAcrossBlocks) {
  std::string word =
      std::to_string(gpu::InterpolationWord().set(gpu::InterpolationWord::kMode, gpu::InterpolationMode::Sample).bits);
  // The two shaders differ only in the sample operand of the second load. That load stands in
  // %then, which is reached only through the entry block, so the place of the first load has been
  // computed on every path to it.
  auto twoBlocks = [&](const char* secondSample) {
    return fragmentShader("0", "entry:\n%v0 = call <4 x float> @LoadVaryingAt(i32 " + word + R"(, i32 1, i32 0)
      %x = extractelement <4 x float> %v0, i32 0
      %dark = fcmp olt float %x, 0.5
      br i1 %dark, label %then, label %join
    then:
      %v1 = call <4 x float> @LoadVaryingAt(i32 )" +
                                   word + ", i32 " + secondSample + R"(, i32 1)
      %sum = fadd <4 x float> %v0, %v1
      br label %join
    join:
      %colour = phi <4 x float> [%v0, %entry], [%sum, %then])");
  };
  std::string code = Compiled(twoBlocks("1"), kFragment).code(0);
  EXPECT_THAT(code, testing::AllOf(HasSubstr("LD_VAR_IMM.retrieve"), Not(HasSubstr("clobber")))) << code;

  // Sample 2 is another place than the sample 1 of the entry block, so there is nothing for the
  // second load to retrieve.
  std::string apart = Compiled(twoBlocks("2"), kFragment).code(0);
  EXPECT_THAT(apart, Not(HasSubstr("retrieve"))) << apart;
  // Compiles the first text again after one whose places differed. Places carried over from the
  // shader in between would show as a difference from the code of the first compile.
  EXPECT_EQ(Compiled(twoBlocks("1"), kFragment).code(0), code);
}

// Where a load at the centroid follows one at the centre, the unit keeps the centroid only where the two differ, and
// a GPU that cannot take the sample position from its special register computes it each time.
TEST(MachineCode, ACentroidAfterTheCentreIsKeptWhereItDiffers) {
  auto word = [](gpu::InterpolationMode mode) {
    return std::to_string(gpu::InterpolationWord().set(gpu::InterpolationWord::kMode, mode).bits);
  };
  std::string centre = word(gpu::InterpolationMode::Center), centroid = word(gpu::InterpolationMode::Centroid);
  // Places in order: the centre in the entry block, then in %then the centre again and the
  // centroid twice. The first centroid load has a centre before it to compare with, and the second
  // has a centroid that it can retrieve.
  std::string body = "entry:\n%sample = call i32 @SampleWord()\n%v0 = call <4 x float> @LoadVaryingAt(i32 " + centre +
                     R"(, i32 0, i32 0)
      %x = extractelement <4 x float> %v0, i32 0
      %dark = fcmp olt float %x, 0.5
      br i1 %dark, label %then, label %join
    then:
      %v1 = call <4 x float> @LoadVaryingAt(i32 )" +
                     centre + R"(, i32 0, i32 1)
      %v2 = call <4 x float> @LoadVaryingAt(i32 )" +
                     centroid + R"(, i32 %sample, i32 2)
      %v3 = call <4 x float> @LoadVaryingAt(i32 )" +
                     centroid + R"(, i32 %sample, i32 3)
      %s1 = fadd <4 x float> %v1, %v2
      %sum = fadd <4 x float> %s1, %v3
      br label %join
    join:
      %colour = phi <4 x float> [%v0, %entry], [%sum, %then])";
  // The std::pair of the first element fixes the element type, which lets the second be written in
  // bare braces. The flag says whether the conditional form is expected; the retrieval is expected
  // on both GPUs.
  for (auto [gpu, conditional] :
       {std::pair{gpu::kDefaultGpuId, true}, {gpu::make_gpu_id(gpu::Product::Petrel, 0, 0), false}}) {
    std::string code =
        Compiled(fragmentShader("0", body), {.variant = llvm::CodeGenVariant::Fragment, .gpuId = gpu}).code(0);
    EXPECT_EQ(code.find("centroid.conditional") != std::string::npos, conditional) << code;
    EXPECT_THAT(code, HasSubstr("centroid.retrieve")) << code;
  }
}

// A GPU with hardware issue 3 must not skip a lookup at a varying on the way to some exit.
TEST(MachineCode, ALookupAtAVaryingThatSomeExitsSkipIsSplit) {
  // The second lookup stands only in %then, so a path from the entry block straight to %join
  // leaves it out. That is the shape that the two GPUs must treat differently.
  const std::string body = R"(entry:
      %first = call <4 x float> @VaryingTexture(i32 0, i32 1, i64 0)
      %x = extractelement <4 x float> %first, i32 0
      %dark = fcmp olt float %x, 0.5
      br i1 %dark, label %then, label %join
    then:
      %second = call <4 x float> @VaryingTexture(i32 1, i32 2, i64 0)
      %sum = fadd <4 x float> %first, %second
      br label %join
    join:
      %colour = phi <4 x float> [%first, %entry], [%sum, %then])";
  auto lookupsAtVaryings = [&](uint32_t gpu) {
    Compiled shader(fragmentShader("0", body), {.variant = llvm::CodeGenVariant::Fragment, .gpuId = gpu});
    EXPECT_EQ(shader.entries().size(), 1u);
    // A lambda that returns a value cannot use ASSERT, so the missing entry is handled here: the
    // code is then empty and the count zero, and no entry is indexed.
    std::string code = shader.entries().empty() ? "" : shader.code(0);
    size_t count = 0;
    for (size_t at = code.find("VAR_TEX"); at != std::string::npos; at = code.find("VAR_TEX", at + 1)) ++count;
    return std::pair(count, code);
  };
  auto [kept, code] = lookupsAtVaryings(gpu::kDefaultGpuId);
  EXPECT_EQ(kept, 2u) << code;
  auto [split, splitCode] = lookupsAtVaryings(gpu::make_gpu_id(gpu::Product::Tern, 1, 0));
  // None may be left, not even the lookup in the entry block that every path runs. A zero count
  // would also hold for empty code, so the check below asks for the separate texture instruction
  // as well.
  EXPECT_EQ(split, 0u) << splitCode;
  EXPECT_THAT(splitCode, HasSubstr("TEXS_2D_F32")) << splitCode;
}

// A fragment shader whose FMA reads two words of the uniform vector at byte 16, with a varying.
std::string fmaOfUniformWords(int First, int Second) {
  // First and Second are component indices from 0 to 3, each a word of four bytes. The varying as
  // first factor keeps the FMA in the fragment shader, since its value is not known from uniforms
  // alone. The whole vector also goes into %colour, so its other words stay in use.
  return fragmentShader("0", R"(
      %block = call i32 @UniformBlockOf(metadata !"u")
      %start = call i32 @UniformOffsetOf(metadata !"u", i32 16)
      %u = call <4 x float> @LoadUniformSymbol(i32 %block, i32 %start, i32 -1, metadata !"u")
      %v = call float @LoadVarying(i32 0, i32 0)
      %x = extractelement <4 x float> %u, i32 )" +
                                 std::to_string(First) + R"(
      %w = extractelement <4 x float> %u, i32 )" +
                                 std::to_string(Second) + R"(
      %mixed = call float @FmaNearest(float %v, float %x, float %w)
      %colour = insertelement <4 x float> %u, float %mixed, i32 1)");
}

// The vector fills slots u0 and u1, of two words each. Word 0 lies at byte 0 in u0 and word 3 at
// byte 12 in u1, so the FMA would read two slots. Copies of both go to bytes 16 and 20, which are
// the two words of u2.
TEST(MachineCode, UniformsOfTwoSlotsAreCopiedIntoOne) {
  Compiled shader(fmaOfUniformWords(0, 3), kFragment);
  std::vector<std::tuple<int, int, int>> places;
  for (const cmpbe_chunk_RLOC& place : shader.entries()[0].register_locations())
    places.emplace_back(place.reg_offset, place.uni_offset, place.size);
  // A superset is enough because the table may also list the words at their first places, which
  // the blend colour still needs.
  EXPECT_THAT(places, testing::IsSupersetOf({std::tuple(16, 0, 4), std::tuple(20, 12, 4)})) << shader.code(0);
  EXPECT_THAT(shader.code(0), HasSubstr("u2, u2.w1"));
  // Slots u0 and u1 for the vector and u2 for the copies make three.
  EXPECT_EQ(shader.entries()[0].fsha.nof_rmu, 3u);
}

// A pilot writes each of its outputs also wherever the FAU solver copied it, so that an entry point reads two outputs
// from one slot.
TEST(MachineCode, APilotWritesItsOutputsWhereverTheyWereCopied) {
  // Builds the module here because its data is read after the compile. The sine depends on
  // uniforms alone, so a pilot can compute it. Each FMA takes components that lie two apart, 0
  // with 2 and 1 with 3, which adjacent placing of the four outputs would put in different slots.
  TestModule module(fragmentShader("0$128", R"(
      %block = call i32 @UniformBlockOf(metadata !"u")
      %start = call i32 @UniformOffsetOf(metadata !"u", i32 0)
      %u = call <4 x float> @LoadUniformSymbol(i32 %block, i32 %start, i32 -1, metadata !"u")
      %s = call <4 x float> @Sin(<4 x float> %u)
      %s0 = extractelement <4 x float> %s, i32 0
      %s1 = extractelement <4 x float> %s, i32 1
      %s2 = extractelement <4 x float> %s, i32 2
      %s3 = extractelement <4 x float> %s, i32 3
      %v = call float @LoadVarying(i32 0, i32 0)
      %even = call float @FmaNearest(float %v, float %s0, float %s2)
      %odd = call float @FmaNearest(float %v, float %s1, float %s3)
      %half = insertelement <4 x float> %u, float %even, i32 0
      %colour = insertelement <4 x float> %half, float %odd, i32 1)"));
  CodeGenResult result = generateCode(*module, kFragment);
  ASSERT_EQ(result.error, "");
  Qbs2Container container;
  ASSERT_FALSE(failed(container.read(result.object)));
  std::string pilot;
  for (const cmpbe_chunk_EBIN& entry : container.root()->common()->binaries()) {
    std::string code = gpu::isa::disassemble(entry.machine_code());
    // The pilot is recognised by its stores, since the shader text itself contains none.
    if (code.find("STORE_") != std::string::npos) pilot = code;
  }
  ASSERT_NE(pilot, "");

  const cmpbe_chunk_MOMD& data = getModuleData(*module);
  size_t copies = 0;
  for (const cmpbe_chunk_PLOC& place : std::span(data.ploc, data.nof_ploc)) {
    // A place whose offset is still the original one is the output itself; only the copies are
    // checked here.
    if (place.reg_offset == place.orig_offset) continue;
    ++copies;
    // Each word of a copy needs a store at its own offset: a copy of 8 bytes at 24 is looked for
    // at 24 and at 28.
    for (unsigned byte = 0; byte < place.size; byte += 4) {
      // The offset must be the last operand on its line. The comma and space before it and the
      // line end after it keep 16 from matching 116 or 160, and the pattern between them cannot
      // run into another line.
      std::regex store("STORE_I(8|16|24|32) [^\\n]*, " + std::to_string(place.reg_offset + byte) + "\\n");
      EXPECT_TRUE(std::regex_search(pilot, store)) << "no store at " << place.reg_offset + byte << "\n" << pilot;
    }
  }
  // Without a single copy the loop above would have checked nothing.
  EXPECT_GT(copies, 0u) << pilot;
}

// The two words of one slot share the tuple's entry, and each source still reads its own word.
TEST(MachineCode, SourcesOfTheTwoWordsOfASlotKeepTheirWords) {
  // Words 0 and 1 already lie together in u0, so no copy is needed and the FMA reads them from
  // where they were loaded.
  Compiled shader(fmaOfUniformWords(0, 1), kFragment);
  EXPECT_THAT(shader.code(0), HasSubstr("r0, u0, u0.w1")) << shader.code(0);
}

// A fragment shader keeps no stack of its own: an allocation of a size known only when it runs fails the compile
// with a message, and the process goes on.
TEST(MachineCode, AFragmentShaderRefusesAnAllocationOfRunTimeSize) {
  // The count comes from a varying, so it cannot be folded to a constant, and the volatile
  // accesses keep the allocation from being optimised away.
  TestModule module(fragmentShader("0", R"(
      %v = call float @LoadVarying(i32 0, i32 0)
      %n = fptoui float %v to i32
      %cells = alloca float, i32 %n
      store volatile float %v, float* %cells
      %x = load volatile float, float* %cells
      %colour = insertelement <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0>, float %x, i32 0)"));
  // Calls generateCode directly because Compiled would record any error as a failure.
  EXPECT_THAT(generateCode(*module, kFragment).error,
              HasSubstr("DYNAMIC_STACKALLOC not supported for this type of MachineFunction"));
}

// Loops one after another, more than the machine passes take one by one, each multiplying by 1.5 a number of times
// that the shader reads: they compile with the verifier after each pass, each still a loop of its own.
TEST(MachineCode, AChainOfManyLoopsKeepsEachLoop) {
  constexpr unsigned kLoops = 300;
  std::string code =
      "entry:\n%v = call float @LoadVarying(i32 0, i32 0)\n%n = fptosi float %v to i32\nbr label %loop0\n";
  // `from` is the block that leads into the next loop and `value` the product it hands on. Loop 0
  // starts from %v out of %entry, loop 1 from %y0 out of %loop0, and so on, so no loop's result is
  // unused.
  std::string from = "entry", value = "%v";
  for (unsigned index = 0; index < kLoops; ++index) {
    const std::string loop = "loop" + std::to_string(index), i = std::to_string(index);
    const std::string next = index + 1 == kLoops ? "done" : "loop" + std::to_string(index + 1);
    // The condition is tested after the increment, so each body runs at least once, even where %n
    // is zero or negative.
    code += loop + ":\n  %i" + i + " = phi i32 [ 0, %" + from + " ], [ %j" + i + ", %" + loop + " ]\n  %x" + i +
            " = phi float [ " + value + ", %" + from + " ], [ %y" + i + ", %" + loop + " ]\n  %y" + i +
            " = fmul float %x" + i + ", 1.5\n  %j" + i + " = add i32 %i" + i + ", 1\n  %c" + i + " = icmp slt i32 %j" +
            i + ", %n\n  br i1 %c" + i + ", label %" + loop + ", label %" + next + "\n";
    from = loop;
    value = "%y" + i;
  }
  code += "done:\n%colour = insertelement <4 x float> zeroinitializer, float " + value + ", i32 0";
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "true"));
  Compiled shader(fragmentShader("0", code), kFragment);
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "false"));
  const std::string text = shader.code(0);
  unsigned multiplications = 0, loops = 0;
  std::string clause;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Remembers the label of the clause being read, without its last character, so that a branch
    // further down can be compared with it.
    if (line.starts_with("at_")) clause = line.substr(0, line.size() - 1);
    // The multiplication may be selected as either instruction. The sum of the two tests is a
    // bool, so a line counts once at most.
    multiplications += line.find("FMA_F32") != std::string::npos || line.find("FMUL_F32") != std::string::npos;
    // A loop of one clause branches back to its own start.
    loops += line.find("BRANCH") != std::string::npos && line.ends_with(", " + clause);
  }
  // The count must be exact: more multiplications would mean that a body was copied, fewer that
  // loops were merged or dropped.
  EXPECT_EQ(multiplications, kLoops) << text;
  EXPECT_EQ(loops, kLoops) << text;
}

TEST(MachineCode, TheCodeEndsWhereTheConstantDataBegins) {
  // Must hold the same values as the @table initialiser below, since the bytes in the object are
  // compared with it. The index is read from a varying, so the load cannot be folded and the table
  // has to be kept.
  constexpr float kTable[] = {0.5f, 1.25f, 2.0f, 3.5f};
  Compiled shader(fragmentShader("0", R"(
      %v = call float @LoadVarying(i32 0, i32 0)
      %i = fptosi float %v to i32
      %p = getelementptr inbounds [4 x float], [4 x float] addrspace(2)* @table, i32 0, i32 %i
      %x = load float, float addrspace(2)* %p, align 4
      %colour = insertelement <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0>, float %x, i32 0)") +
                      "\n@table = internal unnamed_addr addrspace(2) constant [4 x float] "
                      "[float 0.5, float 1.25, float 2.0, float 3.5], align 16\n",
                  kFragment);
  const cmpbe_chunk_EBIN& entry = shader.entries()[0];
  // Fatal, because the comparison of bytes below would otherwise read past the end of the object.
  ASSERT_LE(entry.data_section_offset + sizeof kTable, entry.objc.size);
  EXPECT_EQ(entry.machine_code().size(), entry.data_section_offset);
  EXPECT_EQ(std::memcmp(entry.objc.data + entry.data_section_offset, kTable, sizeof kTable), 0);

  // The checked form reports an error for what it cannot decode, so the code by itself must decode
  // to its end, and it must include the blend.
  gpu::isa::Disassembly code = gpu::isa::disassembleChecked(entry.machine_code());
  EXPECT_EQ(code.error, "");
  EXPECT_THAT(code.text, HasSubstr("BLEND")) << code.text;
}

// The blend shader of a render target that is not the last returns to the clause after the fragment shader's blend of
// it; the last blend ends the shader and has nowhere to return to.
TEST(MachineCode, ABlendShaderReturnsToTheClauseAfterItsBlend) {
  // Written out in full because fragmentShader ends in a single blend to target 0, and this test
  // needs two targets.
  Compiled shader(R"(; STAGE: fragment
    ; VARIANTS: 0
    define void @main() {
      %colour = call <4 x float> @LoadVarying(i32 0, i32 0)
      call void @Blend(<4 x float> %colour, i32 0, i32 -1)
      %other = fmul <4 x float> %colour, %colour
      call void @Blend(<4 x float> %other, i32 1, i32 -1)
      ret void
    })",
                  kFragment);
  const cmpbe_chunk_EBIN& entry = shader.entries()[0];
  ASSERT_TRUE(entry.bfre && entry.bfre->spdf);
  const cmpbe_chunk_SPDf& preload = *entry.bfre->spdf;
  ASSERT_EQ(preload.rt_count, 2u);

  std::vector<size_t> afterBlends;
  std::optional<gpu::isa::ClauseFault> fault =
      gpu::isa::forEachClause(entry.machine_code(), [&](const gpu::isa::VestrelClause& clause, size_t offset) {
        // A 0 stands for a blend whose following clause has not been seen, which no real offset
        // can be, as a clause comes before it. Filling must precede adding, or a blend would
        // record its own offset. With clauses at 0, 64, 128 and 192 and blends at 64 and 192, the
        // list goes from {0} to {128} and ends as {128, 0}.
        if (!afterBlends.empty() && afterBlends.back() == 0) afterBlends.back() = offset;
        if (gpu::isa::toString(clause).find("BLEND") != std::string::npos) afterBlends.push_back(0);
      });
  ASSERT_FALSE(fault) << fault->error;
  ASSERT_EQ(afterBlends.size(), 2u) << shader.code(0);
  EXPECT_EQ(preload.return_addr[0], afterBlends[0]);
  EXPECT_EQ(afterBlends[1], 0u);  // The last blend ends the shader.
  EXPECT_EQ(preload.return_addr[1], kNoEntryIndex);
}

// The store stands on one side of a branch: the path through %store makes one access and the other
// makes none. The figures are therefore a total of 1, a shortest path of 0 and a longest of 1. The
// store is volatile so that it is not removed.
TEST(MachineCode, StatisticsFollowThePathsOnEveryGpu) {
  std::string text = fragmentShader("0", R"(
      %st = call <2 x float> @LoadVarying(i32 0, i32 0)
      %s = extractelement <2 x float> %st, i32 0
      %left = fcmp olt float %s, 0.5
      br i1 %left, label %store, label %join
    store:
      store volatile float %s, float addrspace(1)* inttoptr (i64 4096 to float addrspace(1)*)
      br label %join
    join:
      %colour = shufflevector <2 x float> %st, <2 x float> %st, <4 x i32> <i32 0, i32 1, i32 2, i32 3>)");
  for (const gpu::ProductRevision& revision : gpu::product_revisions()) {
    if (!revision.features.has(gpu::Feature::Family_vestrel)) continue;
    Compiled shader(text, {.variant = llvm::CodeGenVariant::Fragment,
                           .gpuId = revision.gpu_id,
                           .features = revision.features,
                           .collectStatistics = true});
    ASSERT_EQ(shader.result.statistics.size(), 1u) << revision.name;
    const cmpbep_entry_stats& figures = shader.result.statistics[0];
    EXPECT_EQ(std::tuple(figures.load_store.total, figures.load_store.shortest, figures.load_store.longest),
              std::tuple(1, 0, 1));
    EXPECT_EQ(figures.varying.total, 2);
    EXPECT_EQ(figures.work_registers_available, revision.features.has(gpu::Feature::NumRegsVsNumThreads) ? 32 : 64);
  }
}

// The viewport transform and store of a vertex's position come as finished code on every GPU: with the reciprocal of
// `table2` where the GPU has it, and with its estimate refined where not.
TEST(MachineCode, StoresThePositionWithFinishedCodeOnEveryGpu) {
  // The position and its w of 2.0 are constants, yet the reciprocal must still appear in the code,
  // which shows that the sequence is placed as it is and not folded.
  const std::string text = R"(; STAGE: vertex
    define void @main() {
      call void @StorePosition(<4 x float> <float 0.5, float 0.25, float 0.125, float 2.0>, i8 addrspace(1)* null,
                               i32 0)
      ret void
    })";
  for (const gpu::ProductRevision& revision : gpu::product_revisions()) {
    if (!revision.features.has(gpu::Feature::Family_vestrel)) continue;
    Compiled shader(text,
                    {.variant = llvm::CodeGenVariant::Vertex, .gpuId = revision.gpu_id, .features = revision.features});
    ASSERT_FALSE(shader.entries().empty()) << revision.name;
    gpu::isa::Disassembly code = gpu::isa::disassembleChecked(shader.entries()[0].machine_code());
    EXPECT_EQ(code.error, "") << revision.name;
    const bool hasTable2 = revision.features.has(gpu::Feature::ISA_implements_instructions_table2);
    // The space after the name ends it, so a longer instruction name with the same beginning does
    // not match.
    EXPECT_THAT(code.text, HasSubstr(hasTable2 ? "FRCP_F32 " : "FRCP_APPROX_F32 ")) << revision.name << code.text;
    // The registers that the finished code stores from.
    EXPECT_THAT(code.text, HasSubstr("ST_CVT.v4 r8, r12, r13, r14")) << revision.name << code.text;
  }
}

// The report against the code: each register that the code names, and each tuple; the arithmetic tuples count a quarter
// of a cycle each, and every other carries one load, store or lookup.
TEST(MachineCode, TheStatisticsReportCountsTheRegistersAndTuplesOfTheCode) {
  // One shader runs straight through and the other loops, adding up floats from %in, so the report
  // is compared with the code both with and without a branch back.
  const std::string texts[] = {makeComputeShader(R"(
      %x = load float, float addrspace(1)* %in
      %y = fmul float %x, %x
      %z = fadd float %y, 1.0
      store float %z, float addrspace(1)* %out)"),
                               makeComputeShader(R"(
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      %sum = phi float [0.0, %entry], [%more, %loop]
      %place = getelementptr float, float addrspace(1)* %in, i32 %i
      %term = load float, float addrspace(1)* %place
      %more = fadd float %sum, %term
      %next = add i32 %i, 1
      %again = icmp ult i32 %next, %id
      br i1 %again, label %loop, label %done
    done:
      store float %more, float addrspace(1)* %out)")};
  // Only the features are taken from this row. The table must contain the default GPU, since the
  // result of the search is dereferenced unchecked.
  const gpu::ProductRevision& revision = *llvm::find_if(
      gpu::product_revisions(), [](const gpu::ProductRevision& row) { return row.gpu_id == gpu::kDefaultGpuId; });
  for (const std::string& text : texts) {
    // The report is printed while the shader compiles, so the capture must begin before Compiled
    // is constructed and end after it.
    testing::internal::CaptureStdout();
    Compiled shader(text, {.variant = llvm::CodeGenVariant::Compute,
                           .features = revision.features,
                           .collectStatistics = true,
                           .printStatistics = true});
    const std::string report = testing::internal::GetCapturedStdout();
    const std::string code = shader.code(0);
    SCOPED_TRACE(report + code);

    std::set<std::string> registers;
    // The word boundaries make r1 and r12 separate names, and the set counts each register once
    // however often it is named.
    const std::regex registerName(R"(\br\d+\b)");
    for (auto name = std::sregex_iterator(code.begin(), code.end(), registerName); name != std::sregex_iterator();
         ++name)
      registers.insert(name->str());
    // The disassembly marks each tuple with one asterisk, so counting them counts the tuples.
    const auto tuples = std::count(code.begin(), code.end(), '*');

    std::smatch figures;
    ASSERT_TRUE(std::regex_search(report, figures, std::regex(R"((\d+) \(out of \d+\) work registers used)")));
    EXPECT_EQ(std::stoul(figures[1]), registers.size());
    // The three captured figures are cycles, arithmetic first. The pattern asks for 0 as the
    // fourth, so a shader that used that unit would not match.
    ASSERT_TRUE(std::regex_search(
        report, figures, std::regex(R"(Number of tuples emitted: +([\d.]+) \+ *([\d.]+) \+ *([\d.]+) \+ *0 =)")));
    // Turns cycles back into tuples: figures of 0.5, 1 and 1 give 4 * 0.5 + 1 + 1 = 4 tuples.
    EXPECT_EQ(4 * std::stod(figures[1]) + std::stod(figures[2]) + std::stod(figures[3]), tuples);
  }
}

// A report names the module that it was given before its entry points, and only then.
TEST(MachineCode, TheStatisticsReportNamesTheModuleItWasGiven) {
  const std::string text = makeComputeShader(R"(
      %x = load float, float addrspace(1)* %in
      store float %x, float addrspace(1)* %out)");
  // Compiles the same text anew at each call, so the two reports can differ only through the
  // option set between them.
  auto report = [&] {
    testing::internal::CaptureStdout();
    Compiled shader(text,
                    {.variant = llvm::CodeGenVariant::Compute, .collectStatistics = true, .printStatistics = true});
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(report().find("Module:"), std::string::npos);
  ASSERT_TRUE(setCodeGenOption("vestrel-stats-mod-path", "shaders/copy.comp"));
  const std::string named = report();
  ASSERT_TRUE(setCodeGenOption("vestrel-stats-mod-path", ""));
  // Searching backwards from position 0 can match only at the start, so nothing may be printed
  // before the module name, and the first entry point must follow right after it.
  EXPECT_EQ(named.rfind("\nModule: shaders/copy.comp\n\nEntry point: ", 0), 0u) << named;
}

}  // namespace
}  // namespace quor
