/*
 * Assembles SPIR-V modules from opcodes and operand words, compiles them and checks the printed
 * LIR or the error log. Typically buffer_module_header() leaves main open after its first label,
 * the test appends a body, end_function() closes it and compile() translates the result. compile()
 * sets up options, memory pool, log and context anew, so lir() and log() tell of the latest
 * compilation and need one to have run. The checks on LIR search its text for opcodes, types and
 * folded constants, which ties them to the printer's spelling.
 */
#include <gtest/gtest.h>

#include <string>

#include <vulkan/vulkan_core.h>

#include "compiler/shader/lir/printer.h"
#include "compiler/shader/spirv/compile.h"
#include "compiler/shader/spirv/tests/spirv_words.h"

namespace quor::spirv_test {
namespace {

using spv::Decoration;
using spv::Op;
using spv::StorageClass;

// The ids of the storage-buffer module: a block { float x[2]; float a[4]; float r[]; } at offsets 0, 8 and 24.
enum Id : uint32_t {
  // Tests built on this header take their own ids from 29 up, so a new id here has to stay clear
  // of those and below the bound of 64 that the header declares.
  kMain = 1,
  kVoid = 2,
  kVoidFunction = 3,
  kLabel = 4,
  kFloat = 5,
  kUint = 6,
  kZero = 7,
  kOne = 8,
  kTwo = 9,
  kFour = 10,
  kFive = 11,
  kArray2 = 12,
  kArray4 = 13,
  kRuntime = 14,
  kBlock = 15,
  kBlockPointer = 16,
  kBuffer = 17,
  kFloatPointer = 18,
  kArray4Pointer = 19,
  kPrivateFloat = 20,
  // A uint constant of value 0x48, which is AcquireRelease (0x8) | UniformMemory (0x40).
  kSemantics = 21,
  kFloatTwo = 22,
  kFloatThree = 23,
  kFloatFour = 24,
  kGlsl = 25,
};

// Returns a module whose main is still open, so the caller appends the body and then calls
// end_function(). Capabilities come as an argument because SPIR-V wants them ahead of everything
// else, where appending cannot put them. Types and constants that tests append land inside the
// function's block, so those tests also count on declarations being accepted there.
Words buffer_module_header(std::initializer_list<spv::Capability> capabilities = {}) {
  // 64 is the id bound and 0x10300 the version word of SPIR-V 1.3, which has both the BufferBlock
  // decoration put on kBlock and the group instructions used further down.
  Words module(64, 0x10300);
  for (spv::Capability capability : capabilities) module.op(Op::OpCapability, {u(capability)});
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpExtInstImport, {kGlsl}, "GLSL.std.450")
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), kMain}, "main")
      .op(Op::OpExecutionMode, {kMain, u(spv::ExecutionMode::LocalSize), 1, 1, 1})
      .op(Op::OpDecorate, {kArray2, u(Decoration::ArrayStride), 4})
      .op(Op::OpDecorate, {kArray4, u(Decoration::ArrayStride), 4})
      .op(Op::OpDecorate, {kRuntime, u(Decoration::ArrayStride), 4})
      .op(Op::OpMemberDecorate, {kBlock, 0, u(Decoration::Offset), 0})
      .op(Op::OpMemberDecorate, {kBlock, 1, u(Decoration::Offset), 8})
      .op(Op::OpMemberDecorate, {kBlock, 2, u(Decoration::Offset), 24})
      .op(Op::OpDecorate, {kBlock, u(Decoration::BufferBlock)})
      .op(Op::OpDecorate, {kBuffer, u(Decoration::DescriptorSet), 0})
      .op(Op::OpDecorate, {kBuffer, u(Decoration::Binding), 0})
      .op(Op::OpTypeVoid, {kVoid})
      .op(Op::OpTypeFunction, {kVoidFunction, kVoid})
      .op(Op::OpTypeFloat, {kFloat, 32})
      .op(Op::OpTypeInt, {kUint, 32, 0})
      .op(Op::OpConstant, {kUint, kZero, 0})
      .op(Op::OpConstant, {kUint, kOne, 1})
      .op(Op::OpConstant, {kUint, kTwo, 2})
      .op(Op::OpConstant, {kUint, kFour, 4})
      .op(Op::OpConstant, {kUint, kFive, 5})
      .op(Op::OpConstant, {kUint, kSemantics, 0x48})
      .op(Op::OpConstant, {kFloat, kFloatTwo, 0x40000000})
      .op(Op::OpConstant, {kFloat, kFloatThree, 0x40400000})
      .op(Op::OpConstant, {kFloat, kFloatFour, 0x40800000})
      .op(Op::OpTypeArray, {kArray2, kFloat, kTwo})
      .op(Op::OpTypeArray, {kArray4, kFloat, kFour})
      .op(Op::OpTypeRuntimeArray, {kRuntime, kFloat})
      .op(Op::OpTypeStruct, {kBlock, kArray2, kArray4, kRuntime})
      .op(Op::OpTypePointer, {kBlockPointer, u(StorageClass::Uniform), kBlock})
      .op(Op::OpVariable, {kBlockPointer, kBuffer, u(StorageClass::Uniform)})
      .op(Op::OpTypePointer, {kFloatPointer, u(StorageClass::Uniform), kFloat})
      .op(Op::OpTypePointer, {kArray4Pointer, u(StorageClass::Uniform), kArray4})
      .op(Op::OpTypePointer, {kPrivateFloat, u(StorageClass::Function), kFloat})
      .op(Op::OpFunction, {kVoid, kMain, 0, kVoidFunction})
      .op(Op::OpLabel, {kLabel});
  return module;
}

// Closes main in place and returns the same module, so the call can sit inside compile(). A second
// call would append another OpReturn and OpFunctionEnd behind the finished function, so a module
// that is compiled twice is closed once beforehand.
Words& end_function(Words& module) { return module.op(Op::OpReturn, {}).op(Op::OpFunctionEnd, {}); }

class SpirvInstructionTranslation : public ::testing::Test {
 protected:
  spirv_compile_result compile(const Words& module, const VkSpecializationInfo* specialization = nullptr,
                               ShaderKind kind = ShaderKind::Compute) {
    _essl_init_compiler_options(&options_, 0, nullptr);
    // The order matters: the pool is set up on the tracker, the log on the pool, and the context
    // below is given the options and the log.
    _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
    EXPECT_TRUE(_essl_error_init(&log_, &arena_, nullptr, nullptr, 0));
    context_ = cmpbep_context_create_spirv({.options = &options_, .kind = kind, .log = &log_});
    // The entry point is asked for by the name "main", so each module has to declare its entry
    // point under that name.
    return cmpbep_spirv_compile(*context_, module.words(), "main", specialization);
  }

  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    // Going through c_str() cuts the text at the first NUL, so a terminator counted in the log
    // size does not end up in the returned string.
    return text.c_str();
  }

  // The context is created before translation starts, so tests also print it after a failed
  // compile, to show how far things got.
  std::string lir() const { return cmpbep_module_print(*context_); }

  // Whether a store writes the constant that the printer shows as `constant`.
  static bool stores_constant(const std::string& text, std::string_view constant) {
    // The newline ends the match, so that "constant f32 3" is not found in a longer number such as
    // 32. Only the first definition printed is followed.
    const size_t at = text.find(std::string(" = ") + std::string(constant) + "\n");
    if (at == std::string::npos) return false;
    // Walks back to the '%' that opens the line's result: "%12 = constant f32 4" gives the name
    // "%12".
    const size_t start = text.rfind('%', at);
    const std::string name = text.substr(start, at - start);
    for (size_t line = text.find("= store"); line != std::string::npos; line = text.find("= store", line + 1)) {
      // A printed store has its value as the last operand, so the line must end in ", %12". A
      // store that uses the name as its address does not count.
      const size_t end = text.find('\n', line);
      if (text.substr(line, end - line).ends_with(", " + name)) return true;
    }
    return false;
  }

  // Plain substring search: "= load f32" also matches "= load f32x4", so a caller that needs the
  // exact type has to include the text that follows it, such as " align 4".
  static size_t count(const std::string& text, std::string_view what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
  }

  cmpbe_options options_;
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  essl_error_context log_{};
  // Declared last and so destroyed first, while the options and the log that it was given by
  // address still exist.
  lir::ContextPtr context_;
};

TEST_F(SpirvInstructionTranslation, AccessChainsAddTheOffsetsOfMembersAndElements) {
  // b.a[1] = b.x[1] + b.r[2]
  Words module = buffer_module_header();
  module.op(Op::OpAccessChain, {kFloatPointer, 30, kBuffer, kZero, kOne})
      .op(Op::OpLoad, {kFloat, 31, 30})
      .op(Op::OpAccessChain, {kFloatPointer, 32, kBuffer, kTwo, kTwo})
      .op(Op::OpLoad, {kFloat, 33, 32})
      .op(Op::OpFAdd, {kFloat, 34, 31, 33})
      .op(Op::OpAccessChain, {kFloatPointer, 35, kBuffer, kOne, kOne})
      .op(Op::OpStore, {35, 34});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // x[1] is at 0 + 1 * 4 = 4, r[2] at 24 + 2 * 4 = 32 and a[1] at 8 + 1 * 4 = 12. The member
  // offset and the element offset of a chain have to arrive folded into one constant.
  for (const char* offset : {"constant i64 4\n", "constant i64 32\n", "constant i64 12\n"})
    EXPECT_NE(text.find(offset), std::string::npos) << offset << text;
  EXPECT_EQ(count(text, "= load f32 align 4"), 2u) << text;
  EXPECT_EQ(count(text, "= store f32 align 4"), 1u) << text;
  EXPECT_NE(text.find("fadd f32"), std::string::npos) << text;
}

TEST_F(SpirvInstructionTranslation, InBoundsChainsLimitOnlyWhatTheyAdd) {
  // b.a is at 8: its element 5 would be at 28 and stays at 23, the last byte of b.a. An element of b.r is past the
  // end of its recorded size, which counts one element, and stays where it is.
  Words module = buffer_module_header();
  // The base is a plain chain of its own, so that the in-bounds chain adds nothing but element 5
  // and its limit can be told from the 8 bytes already in the pointer.
  module.op(Op::OpAccessChain, {kArray4Pointer, 30, kBuffer, kOne})
      .op(Op::OpInBoundsAccessChain, {kFloatPointer, 31, 30, kFive})
      .op(Op::OpLoad, {kFloat, 32, 31})
      .op(Op::OpInBoundsAccessChain, {kFloatPointer, 33, kBuffer, kTwo, kFive})
      .op(Op::OpLoad, {kFloat, 34, 33})
      .op(Op::OpStore, {31, 34});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // a has 4 * 4 = 16 bytes, so the added 5 * 4 = 20 is cut to 15, and 8 + 15 = 23. A 15 in the
  // text would mean that the limit was put on the whole sum, or that the 8 was not folded in.
  EXPECT_NE(text.find("constant i64 23\n"), std::string::npos) << text;
  // 24 + 5 * 4 = 44. A runtime array has no fixed last element, so cutting at the recorded size
  // would send accesses to real elements to the wrong place.
  EXPECT_NE(text.find("constant i64 44\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("constant i64 15\n"), std::string::npos) << text;
}

TEST_F(SpirvInstructionTranslation, StoresOfLoadedVariablesStoreTheLoadedValue) {
  // t = p; p = q; q = t, with p, q and t Function variables: each store writes what its load read, so the swap holds.
  Words module = buffer_module_header();
  // The buffer feeds the swap and shows its result: p = x[0], q = x[1], and after the swap x[0] =
  // p, so x[0] ends with what x[1] held.
  module.op(Op::OpVariable, {kPrivateFloat, 30, u(StorageClass::Function)})
      .op(Op::OpVariable, {kPrivateFloat, 31, u(StorageClass::Function)})
      .op(Op::OpVariable, {kPrivateFloat, 32, u(StorageClass::Function)})
      .op(Op::OpAccessChain, {kFloatPointer, 33, kBuffer, kZero, kZero})
      .op(Op::OpAccessChain, {kFloatPointer, 34, kBuffer, kZero, kOne})
      .op(Op::OpLoad, {kFloat, 35, 33})
      .op(Op::OpStore, {30, 35})
      .op(Op::OpLoad, {kFloat, 36, 34})
      .op(Op::OpStore, {31, 36})
      .op(Op::OpLoad, {kFloat, 37, 30})
      .op(Op::OpStore, {32, 37})
      .op(Op::OpLoad, {kFloat, 38, 31})
      .op(Op::OpStore, {30, 38})
      .op(Op::OpLoad, {kFloat, 39, 32})
      .op(Op::OpStore, {31, 39})
      .op(Op::OpLoad, {kFloat, 40, 30})
      .op(Op::OpStore, {33, 40});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // A memcpy would mean that a load and its store were merged into a copy between addresses, which
  // reads the source when the store happens and not when the load did.
  EXPECT_EQ(text.find("memcpy"), std::string::npos) << text;
  // Two stores fill p and q, three make the swap and one goes back to the buffer, each with one
  // load in front of it.
  EXPECT_EQ(count(text, "= store f32"), 6u) << text;
  EXPECT_EQ(count(text, "= load f32"), 6u) << text;
}

TEST_F(SpirvInstructionTranslation, AtomicsOnBuffersStandBetweenTheBarriersOfTheirSemantics) {
  // atomicAdd(b.r[1], 1.0 bits) with AcquireRelease | UniformMemory, then one with semantics that are no constant.
  Words module = buffer_module_header();
  // The pointer type, not the float of the member, sets the type of the access, so the atomics on
  // b.r work on i32. The first adds kFive under kSemantics; the second takes id 32, a value loaded
  // from the buffer, as its semantics.
  module.op(Op::OpTypePointer, {50, u(StorageClass::Uniform), kUint})
      .op(Op::OpAccessChain, {50, 30, kBuffer, kTwo, kOne})
      .op(Op::OpAtomicIAdd, {kUint, 31, 30, kOne, kSemantics, kFive})
      .op(Op::OpLoad, {kUint, 32, 30})
      .op(Op::OpAtomicIIncrement, {kUint, 33, 30, kOne, 32});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // The increment is turned into an add as well, hence two.
  EXPECT_EQ(count(text, "atomic_add i32"), 2u) << text;
  // One barrier before and one after each atomic. The second atomic keeps its pair although its
  // semantics are not known when compiling.
  EXPECT_EQ(count(text, "memory_barrier"), 4u) << text;
  // The message is logged while the result stays Ok, so semantics that are no constant do not stop
  // the compilation.
  EXPECT_NE(log().find("MemorySemantic/Scope (id:32) are not constants"), std::string::npos) << log();
}

TEST_F(SpirvInstructionTranslation, CompositesAreBuiltAndTakenApartOnValueRecords) {
  // a = {2, 3}; c = a with [1] = 4; b.x[0] = c[1]; b.x[1] = a[1], which the insert left as it was.
  Words module = buffer_module_header();
  module.op(Op::OpCompositeConstruct, {kArray2, 30, kFloatTwo, kFloatThree})
      .op(Op::OpCompositeInsert, {kArray2, 31, kFloatFour, 30, 1})
      .op(Op::OpCompositeExtract, {kFloat, 32, 31, 1})
      .op(Op::OpCompositeExtract, {kFloat, 33, 30, 1})
      .op(Op::OpCopyObject, {kFloat, 34, 33})
      .op(Op::OpAccessChain, {kFloatPointer, 35, kBuffer, kZero, kZero})
      .op(Op::OpStore, {35, 32})
      .op(Op::OpAccessChain, {kFloatPointer, 36, kBuffer, kZero, kOne})
      .op(Op::OpStore, {36, 34});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_TRUE(stores_constant(text, "constant f32 4")) << text;
  // The 3 is a[1], read after the insert. If the insert wrote into the record of id 30 instead of
  // a copy, a[1] would be 4 and no store of 3 would be left.
  EXPECT_TRUE(stores_constant(text, "constant f32 3")) << text;
  // The 2 is a[0], which neither extract asks for; seeing it stored would mean that an extract
  // took the wrong member.
  EXPECT_FALSE(stores_constant(text, "constant f32 2")) << text;
}

TEST_F(SpirvInstructionTranslation, ARelaxedOperandWidensByTheSignOfItsTypeForAComparison) {
  // b.x[0] = (-32, relaxed to 16 bits) == -32 ? 4.0 : 2.0, and the same with ULessThan against 1: the 16-bit value
  // of a signed type is sign-extended for both.
  enum : uint32_t { kInt = 40, kBool, kThirtyTwo, kMinusThirtyTwo, kNegated, kEqual, kChosen, kBelow, kChosenBelow };
  Words module = buffer_module_header();
  // The decoration is on the result of the negation alone. The constants it is compared with are
  // not relaxed, so the 16-bit value has to be widened to meet them.
  module.op(Op::OpDecorate, {kNegated, u(Decoration::RelaxedPrecision)})
      .op(Op::OpTypeInt, {kInt, 32, 1})
      .op(Op::OpTypeBool, {kBool})
      .op(Op::OpConstant, {kInt, kThirtyTwo, 32})
      .op(Op::OpConstant, {kInt, kMinusThirtyTwo, static_cast<uint32_t>(-32)})
      .op(Op::OpSNegate, {kInt, kNegated, kThirtyTwo})
      .op(Op::OpIEqual, {kBool, kEqual, kNegated, kMinusThirtyTwo})
      .op(Op::OpSelect, {kFloat, kChosen, kEqual, kFloatFour, kFloatTwo})
      .op(Op::OpAccessChain, {kFloatPointer, 50, kBuffer, kZero, kZero})
      .op(Op::OpStore, {50, kChosen})
      // As a 32-bit unsigned number, -32 is far above 1.
      .op(Op::OpULessThan, {kBool, kBelow, kNegated, kOne})
      .op(Op::OpSelect, {kFloat, kChosenBelow, kBelow, kFloatTwo, kFloatThree})
      .op(Op::OpAccessChain, {kFloatPointer, 51, kBuffer, kZero, kOne})
      .op(Op::OpStore, {51, kChosenBelow});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // -32 in 16 bits is 0xFFE0. Sign extension gives 0xFFFFFFE0, equal to the constant, while zero
  // extension would give 65504 and make OpIEqual false. For OpULessThan both results are above 1,
  // so the chosen float would not show the difference; the count of extensions does.
  EXPECT_EQ(count(text, "sext i32"), 2u) << text;
  EXPECT_EQ(count(text, "zext i32"), 0u) << text;
}

TEST_F(SpirvInstructionTranslation, PhisAfterTwoSwitchesToOneTargetComeFromEachSwitchsTest) {
  // %4: switch 1 { 1: %8, default: %9 }   %9: switch 1 { 2: %8, default: %10 }   %8: phi(5 from %4, 4 from %9)
  Words module = buffer_module_header();
  // The operands of OpSwitch are the selector, the default, then a literal and its target. Block
  // 41 is thus reached from the block of kLabel on 1 and from block 40 on 2, and the phi names
  // both as its predecessors.
  module.op(Op::OpSwitch, {kOne, 40, 1, 41})
      .op(Op::OpLabel, {40})
      .op(Op::OpSwitch, {kOne, 42, 2, 41})
      .op(Op::OpLabel, {41})
      .op(Op::OpPhi, {kUint, 43, kFive, kLabel, kFour, 40})
      .op(Op::OpTypePointer, {50, u(StorageClass::Uniform), kUint})
      .op(Op::OpAccessChain, {50, 44, kBuffer, kZero, kZero})
      .op(Op::OpStore, {44, 43})
      .op(Op::OpBranch, {42})
      .op(Op::OpLabel, {42});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_EQ(count(text, "icmp b32 eq"), 2u) << text;
  // An or would mean that the two tests were joined into one branch to the target, after which the
  // phi could not tell 5 from 4 by where control came from.
  EXPECT_EQ(text.find("or b32"), std::string::npos) << text;
  const size_t phi = text.find("= phi");
  ASSERT_NE(phi, std::string::npos) << text;
  // Cuts out the phi's own line, then compares its two "from" parts, the first up to its comma and
  // the second to the end of the line. Equal labels would give one predecessor for both values.
  const std::string line = text.substr(phi, text.find('\n', phi) - phi);
  const size_t first = line.find("from ");
  const size_t second = line.find("from ", first + 1);
  ASSERT_NE(second, std::string::npos) << line;
  EXPECT_NE(line.substr(first, line.find(',', first) - first), line.substr(second)) << line;
}

TEST_F(SpirvInstructionTranslation, ModfWritesTheWholePartThroughItsPointer) {
  // b.x[1] = modf(b.a[0], b.x[0]); b.a[1] = ModfStruct(b.a[0]).whole
  constexpr uint32_t kModf = 35, kModfStruct = 36;
  Words module = buffer_module_header();
  // The constants 35 and 36 are instruction numbers within the extended set and have nothing to do
  // with the result ids 35 and 36 below. Struct type 50 holds the fraction and then the whole
  // part, so extracting member 1 takes the whole part.
  module.op(Op::OpTypeStruct, {50, kFloat, kFloat})
      .op(Op::OpAccessChain, {kFloatPointer, 30, kBuffer, kOne, kZero})
      .op(Op::OpLoad, {kFloat, 31, 30})
      .op(Op::OpAccessChain, {kFloatPointer, 32, kBuffer, kZero, kZero})
      .op(Op::OpExtInst, {kFloat, 33, kGlsl, kModf, 31, 32})
      .op(Op::OpAccessChain, {kFloatPointer, 34, kBuffer, kZero, kOne})
      .op(Op::OpStore, {34, 33})
      .op(Op::OpExtInst, {50, 35, kGlsl, kModfStruct, 31})
      .op(Op::OpCompositeExtract, {kFloat, 36, 35, 1})
      .op(Op::OpAccessChain, {kFloatPointer, 37, kBuffer, kOne, kOne})
      .op(Op::OpStore, {37, 36});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // The module has two OpStore instructions; the third store is the one that modf makes through
  // pointer 32.
  EXPECT_EQ(count(text, "= store f32"), 3u) << text;
  // Either form truncates once for the whole part and subtracts that for the fraction: 2.75 gives
  // 2 and 0.75. The struct form's fraction is counted too, though nothing reads it.
  EXPECT_EQ(count(text, "ftrunc f32"), 2u) << text;
  EXPECT_EQ(count(text, "fsub f32"), 2u) << text;
}

TEST_F(SpirvInstructionTranslation, StorageImagesAreReadWrittenAndSized) {
  // img[(1, 2)] = img[(1, 2)] with SignExtend; b.x[0] bits = imageSize(img).x
  enum : uint32_t { kInt = 40, kInt2, kCoordinate, kVector, kImageType, kImagePointer, kImage, kIntPointer };
  Words module = buffer_module_header();
  // In OpTypeImage the 2 in front of the format marks an image used without a sampler, the kind
  // that OpImageRead and OpImageWrite work on.
  module.op(Op::OpTypeInt, {kInt, 32, 1})
      .op(Op::OpTypeVector, {kInt2, kInt, 2})
      .op(Op::OpConstantComposite, {kInt2, kCoordinate, kOne, kTwo})
      .op(Op::OpTypeVector, {kVector, kInt, 4})
      .op(Op::OpTypeImage, {kImageType, kInt, u(spv::Dim::Dim2D), 0, 0, 0, 2, u(spv::ImageFormat::Rgba8i)})
      .op(Op::OpTypePointer, {kImagePointer, u(StorageClass::UniformConstant), kImageType})
      .op(Op::OpVariable, {kImagePointer, kImage, u(StorageClass::UniformConstant)})
      .op(Op::OpTypePointer, {kIntPointer, u(StorageClass::Uniform), kInt})
      .op(Op::OpLoad, {kImageType, 30, kImage})
      .op(Op::OpImageRead, {kVector, 31, 30, kCoordinate, u(spv::ImageOperandsMask::SignExtend)})
      .op(Op::OpImageWrite, {30, kCoordinate, 31})
      .op(Op::OpImageQuerySize, {kInt2, 32, 30})
      .op(Op::OpCompositeExtract, {kInt, 33, 32, 0})
      .op(Op::OpAccessChain, {kIntPointer, 34, kBuffer, kZero, kZero})
      .op(Op::OpStore, {34, 33});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("image_load_s i32x4"), std::string::npos) << text;
  // The write has no SignExtend operand, unlike the read, so the signed form has to follow from
  // the types in the module.
  EXPECT_NE(text.find("image_store_s i32x4"), std::string::npos) << text;
  // This is the x of the size going to the buffer. The image write is printed as image_store_s,
  // which the pattern does not match.
  EXPECT_EQ(count(text, "= store i32"), 1u) << text;
}

TEST_F(SpirvInstructionTranslation, SpecialisationConstantsAreMadeWhereTheyAreUsed) {
  // b.x[0] = float bits of (s + 1) with s = 7 or the given 10; b.x[1] = {2, s2}[1] with s2 = 3.
  enum : uint32_t { kSpec = 40, kSum, kFloatSpec, kComposite, kUintPointer };
  Words module = buffer_module_header();
  // SpecId 3 is the number that a specialisation entry refers to, while kSpec is the id inside the
  // module. kFloatSpec has no SpecId and so keeps its 3.0.
  module.op(Op::OpDecorate, {kSpec, u(Decoration::SpecId), 3})
      .op(Op::OpSpecConstant, {kUint, kSpec, 7})
      .op(Op::OpSpecConstantOp, {kUint, kSum, u(Op::OpIAdd), kSpec, kOne})
      .op(Op::OpSpecConstant, {kFloat, kFloatSpec, 0x40400000})
      .op(Op::OpSpecConstantComposite, {kArray2, kComposite, kFloatTwo, kFloatSpec})
      .op(Op::OpTypePointer, {kUintPointer, u(StorageClass::Uniform), kUint})
      .op(Op::OpAccessChain, {kUintPointer, 30, kBuffer, kZero, kZero})
      .op(Op::OpStore, {30, kSum})
      .op(Op::OpCompositeExtract, {kFloat, 31, kComposite, 1})
      .op(Op::OpAccessChain, {kFloatPointer, 32, kBuffer, kZero, kOne})
      .op(Op::OpStore, {32, 31});
  // Closed before the first compile and not inside it, because the same module is compiled again
  // with other constants below.
  end_function(module);
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  // 7 + 1 = 8. The sum has to be folded, as stores_constant() looks for a store of the constant
  // itself and would miss an addition.
  EXPECT_TRUE(stores_constant(lir(), "constant i32 8")) << lir();
  EXPECT_TRUE(stores_constant(lir(), "constant f32 3")) << lir();

  const uint32_t ten = 10;
  // The entry names constant 3, at offset 0 of the data and 4 bytes long. Both structures point at
  // locals, which have to stay alive through the compile call.
  const VkSpecializationMapEntry entry{3, 0, sizeof(ten)};
  const VkSpecializationInfo given{1, &entry, sizeof(ten), &ten};
  ASSERT_EQ(compile(module, &given), spirv_compile_result::Ok) << log();
  // 10 + 1 = 11, so the given value has to reach the operands of OpSpecConstantOp and not just
  // direct uses of kSpec.
  EXPECT_TRUE(stores_constant(lir(), "constant i32 11")) << lir();
}

TEST_F(SpirvInstructionTranslation, GroupInstructionsNeedTheirCapability) {
  // b.x[0] bits = subgroupAdd(b.x[0] bits), declared or not.
  constexpr uint32_t kSubgroupScope = 3, kReduce = 0;
  // Both rounds have the same body, so the declared capabilities are all that can turn success
  // into failure.
  for (const bool declared : {true, false}) {
    Words module =
        declared ? buffer_module_header({spv::Capability::GroupNonUniform, spv::Capability::GroupNonUniformArithmetic})
                 : buffer_module_header();
    module.op(Op::OpConstant, {kUint, 40, kSubgroupScope})
        .op(Op::OpTypePointer, {41, u(StorageClass::Uniform), kUint})
        .op(Op::OpAccessChain, {41, 30, kBuffer, kZero, kZero})
        .op(Op::OpLoad, {kUint, 31, 30})
        .op(Op::OpGroupNonUniformIAdd, {kUint, 32, 40, kReduce, 31})
        .op(Op::OpStore, {30, 32});
    end_function(module);
    if (!declared) {
      EXPECT_EQ(compile(module), spirv_compile_result::Failed);
      EXPECT_NE(log().find("OpGroupNonUniformIAdd without its capability"), std::string::npos) << log();
      continue;
    }
    ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
    const std::string text = lir();
    // The reduction is made of shuffles across the subgroup with adds between them. A lower bound
    // leaves the number of steps open.
    EXPECT_GE(count(text, "shuffle"), 2u) << text;
    EXPECT_NE(text.find("iadd i32"), std::string::npos) << text;
  }
}

TEST_F(SpirvInstructionTranslation, SelectsOfCompositesChooseEachMember) {
  // c = b.x[0] != 0; a = c ? {2, 3} : {4, 2}; b.x[1] = a[1]
  enum : uint32_t { kBool = 40, kUintPointer };
  Words module = buffer_module_header();
  // The condition is loaded from the buffer so that it is not known when compiling; a constant one
  // could let the selects be folded away.
  module.op(Op::OpTypeBool, {kBool})
      .op(Op::OpTypePointer, {kUintPointer, u(StorageClass::Uniform), kUint})
      .op(Op::OpAccessChain, {kUintPointer, 30, kBuffer, kZero, kZero})
      .op(Op::OpLoad, {kUint, 31, 30})
      .op(Op::OpINotEqual, {kBool, 32, 31, kZero})
      .op(Op::OpCompositeConstruct, {kArray2, 33, kFloatTwo, kFloatThree})
      .op(Op::OpCompositeConstruct, {kArray2, 34, kFloatFour, kFloatTwo})
      .op(Op::OpSelect, {kArray2, 35, 32, 33, 34})
      .op(Op::OpCompositeExtract, {kFloat, 36, 35, 1})
      .op(Op::OpAccessChain, {kFloatPointer, 37, kBuffer, kZero, kOne})
      .op(Op::OpStore, {37, 36});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // One select per member, c ? 2 : 4 and c ? 3 : 2, though only the second is read afterwards.
  EXPECT_EQ(count(text, "= select f32"), 2u) << text;
  EXPECT_EQ(count(text, "= store f32"), 1u) << text;
}

TEST_F(SpirvInstructionTranslation, ElementsOfArraysOfSamplersAreTheArraysHandlesPlusTheirIndex) {
  // b.x[0] = textureLod(texs[2], (0, 0), 0).x with sampler2D texs[4].
  enum : uint32_t {
    kImageType = 40,
    kSampled,
    kSamplers,
    kArrayPointer,
    kSampledPointer,
    kTextures,
    kVec2,
    kVec4,
    kZero2
  };
  Words module = buffer_module_header();
  // The buffer already has binding 0 in set 0, so the textures take binding 1.
  module.op(Op::OpDecorate, {kTextures, u(Decoration::DescriptorSet), 0})
      .op(Op::OpDecorate, {kTextures, u(Decoration::Binding), 1})
      .op(Op::OpTypeImage, {kImageType, kFloat, u(spv::Dim::Dim2D), 0, 0, 0, 1, u(spv::ImageFormat::Unknown)})
      .op(Op::OpTypeSampledImage, {kSampled, kImageType})
      .op(Op::OpTypeArray, {kSamplers, kSampled, kFour})
      .op(Op::OpTypePointer, {kArrayPointer, u(StorageClass::UniformConstant), kSamplers})
      .op(Op::OpTypePointer, {kSampledPointer, u(StorageClass::UniformConstant), kSampled})
      .op(Op::OpVariable, {kArrayPointer, kTextures, u(StorageClass::UniformConstant)})
      .op(Op::OpTypeVector, {kVec2, kFloat, 2})
      .op(Op::OpTypeVector, {kVec4, kFloat, 4})
      .op(Op::OpConstantNull, {kVec2, kZero2})
      .op(Op::OpAccessChain, {kSampledPointer, 30, kTextures, kTwo})
      .op(Op::OpLoad, {kSampled, 31, 30})
      .op(Op::OpImageSampleExplicitLod, {kVec4, 32, 31, kZero2, u(spv::ImageOperandsMask::Lod), kFloatTwo})
      .op(Op::OpCompositeExtract, {kFloat, 33, 32, 0})
      .op(Op::OpAccessChain, {kFloatPointer, 34, kBuffer, kZero, kZero})
      .op(Op::OpStore, {34, 33});
  ASSERT_EQ(compile(end_function(module)), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // A combined image sampler is carried as two handles in different address spaces, so the index
  // is added once for each of them.
  EXPECT_EQ(count(text, "= iadd ptr32(3)"), 1u) << text;
  EXPECT_EQ(count(text, "= iadd ptr32(4)"), 1u) << text;
  // The index goes in unscaled, as a step of 2 handles and not as a byte offset. The i32 sets it
  // apart from the float 2 given as the level of detail.
  EXPECT_NE(text.find("constant i32 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("texture_sample_explicit f32x4"), std::string::npos) << text;
}

TEST_F(SpirvInstructionTranslation, RefusesUniformDataKeptWithTheHandles) {
  // uniform struct { sampler2D tex; float scale; } s; and uniform float loose; both UniformConstant, as modules for
  // OpenGL, or a default block that holds a sampler in a structure, keep them. Each use is refused, not read from
  // the handles' space.
  enum : uint32_t {
    kImageType = 40,
    kSampled,
    kStruct,
    kStructPointer,
    kSampledPointer,
    kConstantFloat,
    kUniforms,
    kLoose,
    kVec2,
    kVec4,
    kZero2
  };
  // Each use gets a module of its own, because one failing use is enough to fail a compilation and
  // would hide whether the others are refused.
  enum class Use { Sampler, Member, Loose };
  // Returns Words by value: end_function() gives a reference to the local, and the deduced return
  // type drops that reference and copies. Declaring a reference as the return type would leave it
  // dangling.
  auto module = [](Use use) {
    Words words = buffer_module_header();
    // kStruct has no Block decoration. A default block that is decorated and holds a sampler
    // beside its data is split and accepted, as FindsTheHandlesOfASplitBlockOnlyAmongItsMembers
    // shows.
    words.op(Op::OpTypeImage, {kImageType, kFloat, u(spv::Dim::Dim2D), 0, 0, 0, 1, u(spv::ImageFormat::Unknown)})
        .op(Op::OpTypeSampledImage, {kSampled, kImageType})
        .op(Op::OpTypeStruct, {kStruct, kSampled, kFloat})
        .op(Op::OpTypePointer, {kStructPointer, u(StorageClass::UniformConstant), kStruct})
        .op(Op::OpTypePointer, {kSampledPointer, u(StorageClass::UniformConstant), kSampled})
        .op(Op::OpTypePointer, {kConstantFloat, u(StorageClass::UniformConstant), kFloat})
        .op(Op::OpVariable, {kStructPointer, kUniforms, u(StorageClass::UniformConstant)})
        .op(Op::OpVariable, {kConstantFloat, kLoose, u(StorageClass::UniformConstant)})
        .op(Op::OpTypeVector, {kVec2, kFloat, 2})
        .op(Op::OpTypeVector, {kVec4, kFloat, 4})
        .op(Op::OpConstantNull, {kVec2, kZero2});
    // Each branch leaves a float in id 33 for the shared store at the end. This one touches
    // nothing but the sampler and is still refused, since the structure around it also holds a
    // float.
    if (use == Use::Sampler) {
      words.op(Op::OpAccessChain, {kSampledPointer, 30, kUniforms, kZero})
          .op(Op::OpLoad, {kSampled, 31, 30})
          .op(Op::OpImageSampleExplicitLod, {kVec4, 32, 31, kZero2, u(spv::ImageOperandsMask::Lod), kFloatTwo})
          .op(Op::OpCompositeExtract, {kFloat, 33, 32, 0});
    } else if (use == Use::Member) {
      words.op(Op::OpAccessChain, {kConstantFloat, 30, kUniforms, kOne}).op(Op::OpLoad, {kFloat, 33, 30});
    } else {
      words.op(Op::OpLoad, {kFloat, 33, kLoose});
    }
    words.op(Op::OpAccessChain, {kFloatPointer, 34, kBuffer, kZero, kZero}).op(Op::OpStore, {34, 33});
    return end_function(words);
  };
  for (const Use use : {Use::Sampler, Use::Member, Use::Loose}) {
    Words words = module(use);
    EXPECT_EQ(compile(words), spirv_compile_result::Failed) << static_cast<int>(use) << ": " << lir();
    EXPECT_NE(log().find("of storage class UniformConstant holds more than images and samplers"), std::string::npos)
        << static_cast<int>(use) << ": " << log();
  }
}

TEST_F(SpirvInstructionTranslation, ExtendedInstructionsWithTooFewOperandsAreRefused) {
  constexpr uint32_t kFClamp = 43, kPow = 26, kIMix = 47;
  // Given a single operand, FClamp is two short and Pow is one short. 0 and 82 lie outside the
  // numbers 1 to 81 that the set defines, and they are expected to give the same message as a
  // short operand list.
  for (const uint32_t instruction : {kFClamp, kPow, kIMix, 0u, 82u}) {
    Words module = buffer_module_header();
    module.op(Op::OpExtInst, {kFloat, 30, kGlsl, instruction, kFloatTwo});
    EXPECT_EQ(compile(end_function(module)), spirv_compile_result::Failed) << instruction;
    EXPECT_NE(log().find("Extended instruction '" + std::to_string(instruction) + "' not recognized"),
              std::string::npos)
        << log();
  }
}

TEST_F(SpirvInstructionTranslation, BlocksOfPatchMembersHaveNoVertexIndex) {
  // patch out Block { vec4 target[2]; } instance; instance.target[1] = vec4(1), the Patch decoration on the member
  // alone: the first index chooses the member, not a vertex.
  Words module(32);
  // The ids are plain numbers here: 8 is the block, 10 its variable, 19 the array of two vec4, and
  // 16 the pointer from the access chain. 12, 17 and 18 are the ints 0, 1 and 2, and 14 is the
  // vector of ones.
  module.op(Op::OpCapability, {u(spv::Capability::Tessellation)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::TessellationControl), 4}, "main", {10})
      .op(Op::OpExecutionMode, {4, u(spv::ExecutionMode::OutputVertices), 3})
      .op(Op::OpMemberDecorate, {8, 0, u(Decoration::Patch)})
      .op(Op::OpMemberDecorate, {8, 0, u(Decoration::Location), 2})
      .op(Op::OpDecorate, {8, u(Decoration::Block)})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeFloat, {6, 32})
      .op(Op::OpTypeVector, {7, 6, 4})
      .op(Op::OpTypeInt, {11, 32, 1})
      .op(Op::OpConstant, {11, 12, 0})
      .op(Op::OpConstant, {11, 17, 1})
      .op(Op::OpConstant, {11, 18, 2})
      .op(Op::OpTypeArray, {19, 7, 18})
      .op(Op::OpTypeStruct, {8, 19})
      .op(Op::OpTypePointer, {9, u(StorageClass::Output), 8})
      .op(Op::OpVariable, {9, 10, u(StorageClass::Output)})
      .op(Op::OpConstant, {6, 13, 0x3F800000})
      .op(Op::OpConstantComposite, {7, 14, 13, 13, 13, 13})
      .op(Op::OpTypePointer, {15, u(StorageClass::Output), 7})
      .op(Op::OpFunction, {2, 4, 0, 3})
      .op(Op::OpLabel, {5})
      .op(Op::OpAccessChain, {15, 16, 10, 12, 17})
      .op(Op::OpStore, {16, 14});
  // Chain 16 has the indices 0 and 1, for member 0 and then its element 1. Were the 0 taken as a
  // vertex, the 1 would name a second member, which the block does not have.
  ASSERT_EQ(compile(end_function(module), nullptr, ShaderKind::TessControl), spirv_compile_result::Ok) << log();
  EXPECT_NE(lir().find("store f32x4"), std::string::npos) << lir();
}

// Puts the instructions of `fragment` in front of the first instruction of `module` with the opcode `before`.
void insert_before(Words& module, Op before, const Words& fragment) {
  // Magic, version, generator, bound and schema. The fragment starts with such a header too, which
  // is skipped, so the bound it was made with has no effect and its ids have to fit the bound of
  // `module`.
  constexpr size_t kHeaderWords = 5;
  std::vector<uint32_t>& words = module.words();
  // The first word of an instruction has the opcode in its low half and the length in words in its
  // high half: 0x00020011 is OpCapability (17) with 2 words. Stepping by the length keeps operands
  // from being taken for opcodes. Without a match the walk stops at the end and the fragment is
  // appended.
  size_t at = kHeaderWords;
  while (at < words.size() && (words[at] & 0xFFFF) != u(before)) at += words[at] >> 16;
  // `fragment` has to be another object than `module`, since inserting may move the words that its
  // iterators point to.
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), fragment.words().begin() + kHeaderWords,
               fragment.words().end());
}

TEST_F(SpirvInstructionTranslation, FindsTheHandlesOfASplitBlockOnlyAmongItsMembers) {
  // A default block { sampler2D tex; vec4 scale; } keeps its sampler apart from its data. Sampling tex through it
  // works; a chain over a copy of the block's pointer that claims a type of more members reaches past the block's
  // members and is refused.
  enum : uint32_t {
    kImageType = 40,
    kSampled,
    kDefaultBlock,
    kDefaultPointer,
    kSampledPointer,
    kVec2,
    kVec4,
    kLarger,
    kLargerPointer,
    kVec4Pointer,
    kUniforms,
    kZero2,
    kSeven,
  };
  constexpr uint32_t kScaleOffset = 16;
  auto module = [](bool through_copy) {
    Words words = buffer_module_header();
    words.op(Op::OpTypeImage, {kImageType, kFloat, u(spv::Dim::Dim2D), 0, 0, 0, 1, u(spv::ImageFormat::Unknown)})
        .op(Op::OpTypeSampledImage, {kSampled, kImageType})
        .op(Op::OpTypeVector, {kVec2, kFloat, 2})
        .op(Op::OpTypeVector, {kVec4, kFloat, 4})
        .op(Op::OpTypeStruct, {kDefaultBlock, kSampled, kVec4})
        .op(Op::OpTypeStruct, {kLarger, kVec4, kVec4, kVec4, kVec4, kVec4, kVec4, kVec4, kVec4})
        .op(Op::OpTypePointer, {kDefaultPointer, u(StorageClass::UniformConstant), kDefaultBlock})
        .op(Op::OpTypePointer, {kLargerPointer, u(StorageClass::UniformConstant), kLarger})
        .op(Op::OpTypePointer, {kSampledPointer, u(StorageClass::UniformConstant), kSampled})
        .op(Op::OpTypePointer, {kVec4Pointer, u(StorageClass::UniformConstant), kVec4})
        .op(Op::OpVariable, {kDefaultPointer, kUniforms, u(StorageClass::UniformConstant)})
        .op(Op::OpConstantNull, {kVec2, kZero2})
        .op(Op::OpConstant, {kUint, kSeven, 7});
    // SPIR-V's layout puts decorations ahead of types. OpTypeVoid is the first type of the shared
    // header, so these land right behind the decorations that are already there.
    insert_before(words, Op::OpTypeVoid,
                  Words(0)
                      .op(Op::OpDecorate, {kDefaultBlock, u(Decoration::Block)})
                      .op(Op::OpMemberDecorate, {kDefaultBlock, 0, u(Decoration::Offset), 0})
                      .op(Op::OpMemberDecorate, {kDefaultBlock, 1, u(Decoration::Offset), kScaleOffset})
                      .op(Op::OpDecorate, {kUniforms, u(Decoration::Binding), 1}));
    // kLarger has eight members, so index 7 is valid for the type that the copied pointer claims.
    // Only a check against the variable's real block, with its two members, can show that it is
    // out of range. Both branches leave a vec4 in id 31 for the common tail.
    if (through_copy) {
      words.op(Op::OpCopyObject, {kLargerPointer, 29, kUniforms})
          .op(Op::OpAccessChain, {kVec4Pointer, 30, 29, kSeven})
          .op(Op::OpLoad, {kVec4, 31, 30});
    } else {
      words.op(Op::OpAccessChain, {kSampledPointer, 30, kUniforms, kZero})
          .op(Op::OpLoad, {kSampled, 32, 30})
          .op(Op::OpImageSampleExplicitLod, {kVec4, 31, 32, kZero2, u(spv::ImageOperandsMask::Lod), kFloatTwo});
    }
    words.op(Op::OpCompositeExtract, {kFloat, 33, 31, 0})
        .op(Op::OpAccessChain, {kFloatPointer, 34, kBuffer, kZero, kZero})
        .op(Op::OpStore, {34, 33});
    return end_function(words);
  };
  Words sampled = module(false);
  ASSERT_EQ(compile(sampled), spirv_compile_result::Ok) << log();
  EXPECT_NE(lir().find("texture_sample_explicit f32x4"), std::string::npos) << lir();
  Words copied = module(true);
  EXPECT_EQ(compile(copied), spirv_compile_result::Failed) << lir();
  EXPECT_NE(log().find("reaches member 7 of a block of 2"), std::string::npos) << log();
}

TEST_F(SpirvInstructionTranslation, MalformedDeclarationsFailOrReadCleanly) {
  constexpr uint32_t kSqrt = 31, kVector = 40, kSelfMade = 41;
  // A member name given to the extended set's id leaves the set as it was imported.
  Words named = buffer_module_header();
  // OpMemberName is meant for members of structures, but its target here is the id of the imported
  // set. Were the name to replace what that id stands for, the OpExtInst below would no longer
  // find its set.
  insert_before(named, Op::OpMemoryModel, Words(0).op(Op::OpMemberName, {kGlsl, 0}, "x"));
  named.op(Op::OpExtInst, {kFloat, 30, kGlsl, kSqrt, kFloatFour})
      .op(Op::OpAccessChain, {kFloatPointer, 31, kBuffer, kZero, kZero})
      .op(Op::OpStore, {31, 30});
  EXPECT_EQ(compile(end_function(named)), spirv_compile_result::Ok) << log();

  // A constant made of itself is refused where it is declared.
  Words circular = buffer_module_header();
  // Id 41 is its own first constituent, so building the constant by following its constituents
  // would come back to 41 without end. Placing it before OpFunction makes it an ordinary
  // module-level constant.
  insert_before(circular, Op::OpFunction,
                Words(0)
                    .op(Op::OpTypeVector, {kVector, kFloat, 2})
                    .op(Op::OpConstantComposite, {kVector, kSelfMade, kSelfMade, kFloatTwo}));
  circular.op(Op::OpCompositeExtract, {kFloat, 30, kSelfMade, 0})
      .op(Op::OpAccessChain, {kFloatPointer, 31, kBuffer, kZero, kZero})
      .op(Op::OpStore, {31, 30});
  // Any result other than Ok will do here; the message checked next pins down the cause.
  EXPECT_NE(compile(end_function(circular)), spirv_compile_result::Ok);
  EXPECT_NE(log().find("Constituent 41 of constant 41 is not defined before it"), std::string::npos) << log();
}

}  // namespace
}  // namespace quor::spirv_test
