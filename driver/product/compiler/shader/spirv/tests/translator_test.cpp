/*
 * Compiles hand-built SPIR-V modules with cmpbep_spirv_compile and looks for expected pieces in
 * the printed LIR, in the error log or in the context itself. Each compile() re-initialises the
 * log and replaces the context, so log(), lir() and context_ speak of the latest module, while
 * options_ and pipeline_ must be set beforehand. Free functions build the larger modules and take
 * the parts that vary as arguments; tables then run them through accepted and refused cases. Two
 * tests stand apart: one calls the component placement directly on a compiled module, the other
 * swaps bytes without a context.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include <vulkan/vulkan_core.h>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/spirv/compile.h"
#include "compiler/shader/spirv/outputs.h"
#include "compiler/shader/spirv/tests/spirv_words.h"

namespace quor::spirv_test {
namespace {

using spv::Op;

class SpirvTranslator : public ::testing::Test {
 protected:
  // The tracker comes before the arena that allocates through it. The log is not set up here
  // because compile() does so for each module.
  SpirvTranslator() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
  }

  // Runs one module from a clean start. The defaults choose the compute stage, the entry point
  // "main" and no specialisation, which is what the modules from compute_header need.
  spirv_compile_result compile(const Words& module, ShaderKind kind = ShaderKind::Compute, const char* entry = "main",
                               const VkSpecializationInfo* specialization = nullptr) {
    EXPECT_TRUE(_essl_error_init(&log_, &arena_, nullptr, nullptr, 0));
    context_ = cmpbep_context_create_spirv({.options = &options_, .kind = kind, .log = &log_});
    // Set between the creation of the context and the compilation, since the translation of
    // uniform blocks consults it. It is null unless a test has filled pipeline_.
    context_->module->descriptor_layout = pipeline_;
    return cmpbep_spirv_compile(*context_, module.words(), entry, specialization);
  }

  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    // Ends the text at the first NUL, so that the padding of the buffer is not searched or
    // printed.
    return text.c_str();
  }

  // Prints the whole module. The tests match pieces of this text, so a change in the printer's
  // spelling or in the order of attributes shows up in them.
  std::string lir() const { return cmpbep_module_print(*context_); }

  cmpbe_options options_;
  // Borrowed: a test that sets it must keep the layout and its arrays alive while it compiles.
  const cmpbep_descriptor_layout* pipeline_ = nullptr;
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  essl_error_context log_{};
  // Declared last and so destroyed first, while the options, the log and the arena that it was
  // given still exist.
  lir::ContextPtr context_;
};

TEST_F(SpirvTranslator, CompilesTheSmallestComputeShaderWithItsWorkgroupSize) {
  Words module = compute_header();
  // The mode goes between the header and the body, because SPIR-V wants execution modes after the
  // entry points and before the types.
  module.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 8, 2, 1});
  compute_body(module);
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("!workgroup_size.x=8 !workgroup_size.y=2 !workgroup_size.z=1"), std::string::npos) << text;
  EXPECT_NE(text.find("!gfx.lang_desc=VERSION_SPIRV"), std::string::npos) << text;
  // The function is printed as __start, whatever the name of the entry point in the module.
  EXPECT_NE(text.find("entry __start"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, FindsTheEntryPointOnlyByNameAndStage) {
  // Against the accepted first row, the second changes the stage alone and the third the name
  // alone, so each condition is shown to matter by itself.
  const struct {
    ShaderKind kind;
    const char* entry;
    spirv_compile_result result;
  } cases[] = {
      {ShaderKind::Compute, "main", spirv_compile_result::Ok},
      {ShaderKind::Vertex, "main", spirv_compile_result::Failed},
      {ShaderKind::Compute, "other", spirv_compile_result::Failed},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(compile(compute_module(), row.kind, row.entry), row.result) << row.entry;
    if (row.result == spirv_compile_result::Failed) {
      EXPECT_NE(log().find("Could not find an entrypoint with the specified name and stage"), std::string::npos)
          << log();
    }
  }
}

TEST_F(SpirvTranslator, RefusesRecursion) {
  // %1 calls %5, which calls %1.
  Words module = compute_header();
  // The first call names %5 before its definition, which SPIR-V allows, so the cycle can be seen
  // only once both bodies are known.
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {2, 7, 5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {2, 5, 0, 3})
      .op(Op::OpLabel, {6})
      .op(Op::OpFunctionCall, {2, 8, 1})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  EXPECT_EQ(compile(module), spirv_compile_result::Failed);
  EXPECT_NE(log().find("S0053: Callgraph has recursion"), std::string::npos) << log();
}

TEST_F(SpirvTranslator, CallsFunctionsWithTheirArguments) {
  // %1 calls %5 (int) -> int with the constant 7; %5 returns its parameter.
  Words module = compute_header();
  // The function type {10, 9, 9} is result type first, then one parameter. The call lists result
  // type, result id, callee and then the argument %11.
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {9, 32, 1})
      .op(Op::OpTypeFunction, {10, 9, 9})
      .op(Op::OpConstant, {9, 11, 7})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {9, 7, 5, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {9, 5, 0, 10})
      .op(Op::OpFunctionParameter, {9, 12})
      .op(Op::OpLabel, {6})
      .op(Op::OpReturnValue, {12})
      .op(Op::OpFunctionEnd, {});
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("function _5\n"), std::string::npos) << text;
  // The call is printed as void although %5 returns an int, so the expected text must not carry
  // the return type.
  EXPECT_NE(text.find("call void _5 %0"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, ChainsTheBlocksOfAFunctionInTheOrderOfItsLabels) {
  // Two labels and a branch between them: the entry block goes to the first label's, which goes to the second's.
  Words module = compute_header();
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpBranch, {5})
      .op(Op::OpLabel, {5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  // The entry point is the last function of the module's list.
  const lir::Function* entry = context_->module->functions.back();
  // Four blocks for two labels: the function brings an entry and an exit block of its own. Index 0
  // is the entry, and indices 2 and 3 belong to labels %4 and %5.
  ASSERT_EQ(entry->blocks.size(), 4u) << lir();
  const lir::Block* first = entry->blocks[0];
  // Makes sure that there is a successor before the next line dereferences the iterator.
  ASSERT_EQ(first->successors().begin() != first->successors().end(), true);
  EXPECT_EQ(*first->successors().begin(), entry->blocks[2]) << lir();
  EXPECT_EQ(*entry->blocks[2]->successors().begin(), entry->blocks[3]) << lir();
  EXPECT_EQ(*entry->blocks[3]->successors().begin(), entry->exit) << lir();
}

TEST_F(SpirvTranslator, RecordsAFragmentShaderWithoutColourOutputs) {
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Fragment), 1}, "main")
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::OriginUpperLeft)})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::EarlyFragmentTests)});
  // The body is a plain void function that depends on no stage, so it serves a fragment entry
  // point as well.
  compute_body(module);
  ASSERT_EQ(compile(module, ShaderKind::Fragment), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("!gfx.early_fragment_tests=1"), std::string::npos) << text;
  EXPECT_NE(text.find("!gfx.spdf_scalar_types=AAAAAAAA !gfx.output_precisions=AAAAAAAA"), std::string::npos) << text;
  // With no output variable there must be no trace of a colour write, even though the output
  // attributes above are still recorded.
  EXPECT_EQ(text.find("buffer_usage.color_write"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, PlacesComponentsBesideThoseOfTheSameLocation) {
  // Compiled just to have a context and a function in which the nodes below can be built.
  ASSERT_EQ(compile(compute_module()), spirv_compile_result::Ok) << log();
  lir::Function* function = context_->module->functions.back();
  const lir::Builder b(function->entry);
  const uint64_t low[] = {1, 2}, high[] = {3, 4};
  lir::Node* first = lir::cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(lir::kI32, 2), low);
  lir::Node* second = lir::cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(lir::kI32, 2), high);
  // With nothing placed before and component 0, the value is returned as it is, the same node and
  // not a copy.
  EXPECT_EQ(cmpbep_spirv_place_components(*context_, function->entry, nullptr, first, 0), first);
  // Two lanes at component 2 need a vector of four, whose lanes 0 and 1 are still free.
  lir::Node* upper = cmpbep_spirv_place_components(*context_, function->entry, nullptr, second, 2);
  // Puts {1, 2} into the free lanes of the earlier result without disturbing {3, 4} above them.
  lir::Node* both = cmpbep_spirv_place_components(*context_, function->entry, upper, first, 0);
  ASSERT_EQ(upper->type.lanes, 4u);
  ASSERT_EQ(both->type.lanes, 4u);
  // Folding turns the chain of nodes into one constant, so the lanes can be read directly: lane 0
  // holds 1 and lane 3 holds 4.
  lir::Node* folded = cmpbep_node_simplify(both);
  ASSERT_TRUE(folded->is_constant()) << lir();
  for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(cmpbep_const_get_lane_int(folded, lane), lane + 1);
}

// A colour output written whole with a constant: %9 = OpVariable Output (Location 0), OpStore %9 {0.25, 0.5,
// 0.75, 1.0}, with RelaxedPrecision on the ids of `relaxed`.
Words colour_constant_module(std::initializer_list<uint32_t> relaxed) {
  // The bound of 16 leaves room for the highest id, %14, the composite that is stored.
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Fragment), 1}, "main", {9})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::OriginUpperLeft)});
  // Decorations must come before the types and constants that they name, so the ids are fixed in
  // advance: 9 is the output variable and 14 the stored composite.
  for (uint32_t id : relaxed) module.op(Op::OpDecorate, {id, u(spv::Decoration::RelaxedPrecision)});
  module.op(Op::OpDecorate, {9, u(spv::Decoration::Location), 0})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeFloat, {5, 32})
      .op(Op::OpTypeVector, {6, 5, 4})
      .op(Op::OpTypePointer, {7, u(spv::StorageClass::Output), 6})
      .op(Op::OpVariable, {7, 9, u(spv::StorageClass::Output)})
      .op(Op::OpConstant, {5, 10, std::bit_cast<uint32_t>(0.25f)})
      .op(Op::OpConstant, {5, 11, std::bit_cast<uint32_t>(0.5f)})
      .op(Op::OpConstant, {5, 12, std::bit_cast<uint32_t>(0.75f)})
      .op(Op::OpConstant, {5, 13, std::bit_cast<uint32_t>(1.0f)})
      .op(Op::OpConstantComposite, {6, 14, 10, 11, 12, 13})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpStore, {9, 14})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  return module;
}

TEST_F(SpirvTranslator, ReadsARelaxedOutputAtTheWidthItWasStoredWith) {
  // Here the variable is relaxed and the stored composite is not, so any narrowing in the result
  // comes from the output.
  ASSERT_EQ(compile(colour_constant_module({9}), ShaderKind::Fragment), spirv_compile_result::Ok) << log();
  // The private copy is written and read at 32 bits a lane, and narrowed only for the colour write.
  const std::string text = lir();
  EXPECT_NE(text.find("store f32x4"), std::string::npos) << text;
  EXPECT_NE(text.find("load f32x4"), std::string::npos) << text;
  // A 16-bit load would read memory that was written as four 32-bit lanes, and so return the wrong
  // lanes.
  EXPECT_EQ(text.find("load f16x4"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, NarrowsARelaxedConstantFromTheValueOfItsDeclaredType) {
  // The composite is relaxed: its 32-bit literals become 16-bit values, not 16-bit halves of their bits.
  ASSERT_EQ(compile(colour_constant_module({14}), ShaderKind::Fragment), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // The newline pins the end of the constant, so a vector with further lanes would not match.
  EXPECT_NE(text.find("constant f32x4 0.25 0.5 0.75 1\n"), std::string::npos) << text;
  // The conversion stays a node of its own behind the 32-bit constant; the next check makes sure
  // that no 16-bit constant took its place.
  EXPECT_NE(text.find("fptrunc f16x4 nearest"), std::string::npos) << text;
  EXPECT_EQ(text.find("constant f16x4"), std::string::npos) << text;
}

// A compute shader whose workgroup size is a specialisation constant: x and y from SpecIds 0 and 1 (defaults 8 and
// 4), z extracted from the constant composite {5, 6, 7} by an OpSpecConstantOp.
Words specialised_workgroup() {
  Words module = compute_header(16);
  // %12 is the composite {%7, %8, %14} and carries the WorkgroupSize decoration. %14 extracts
  // index 1 of {5, 6, 7}, which is 6, so without specialisation the size is 8, 4, 6.
  module.op(Op::OpDecorate, {7, u(spv::Decoration::SpecId), 0})
      .op(Op::OpDecorate, {8, u(spv::Decoration::SpecId), 1})
      .op(Op::OpDecorate, {12, u(spv::Decoration::BuiltIn), u(spv::BuiltIn::WorkgroupSize)})
      .op(Op::OpTypeInt, {5, 32, 1})
      .op(Op::OpTypeVector, {6, 5, 3})
      .op(Op::OpSpecConstant, {5, 7, 8})
      .op(Op::OpSpecConstant, {5, 8, 4})
      .op(Op::OpConstant, {5, 9, 5})
      .op(Op::OpConstant, {5, 10, 6})
      .op(Op::OpConstant, {5, 11, 7})
      .op(Op::OpConstantComposite, {6, 13, 9, 10, 11})
      .op(Op::OpSpecConstantOp, {5, 14, u(Op::OpCompositeExtract), 13, 1})
      .op(Op::OpSpecConstantComposite, {6, 12, 7, 8, 14});
  // compute_body returns a reference to the local module, and the return by value copies it out
  // before the local ends.
  return compute_body(module);
}

TEST_F(SpirvTranslator, TakesSpecialisedValuesOfTheirSizeAndSignedness) {
  // Little-endian data for two constants: the 16-bit value 0xFFFF at offset 0 and the 32-bit value
  // 0x10 at offset 2.
  const uint8_t data[] = {0xFF, 0xFF, 0x10, 0, 0, 0};
  // Each entry is constant id, offset and size. SpecId 0 has two bytes for a 32-bit signed
  // constant, so 0xFFFF is -1 and is widened with its sign; the workgroup size prints it as
  // 4294967295. SpecId 1 becomes 16.
  const VkSpecializationMapEntry both[] = {{0, 0, 2}, {1, 2, 4}};
  // The entry of SpecId 1 reaches past the data, and is ignored.
  const VkSpecializationMapEntry outside[] = {{1, 4, 4}};
  const VkSpecializationInfo given{2, both, sizeof(data), data};
  // The entry asks for bytes 4 to 7 of six, so the default 4 of %8 stays and the shader still
  // compiles.
  const VkSpecializationInfo short_data{1, outside, sizeof(data), data};
  // The z size is 6 in all three rows because it is extracted from plain constants, which
  // specialisation cannot reach.
  const struct {
    const VkSpecializationInfo* specialization;
    const char* sizes;
  } cases[] = {
      {nullptr, "!workgroup_size.x=8 !workgroup_size.y=4 !workgroup_size.z=6"},
      {&given, "!workgroup_size.x=4294967295 !workgroup_size.y=16 !workgroup_size.z=6"},
      {&short_data, "!workgroup_size.x=8 !workgroup_size.y=4 !workgroup_size.z=6"},
  };
  for (const auto& row : cases) {
    ASSERT_EQ(compile(specialised_workgroup(), ShaderKind::Compute, "main", row.specialization),
              spirv_compile_result::Ok)
        << log();
    EXPECT_NE(lir().find(row.sizes), std::string::npos) << lir();
  }
}

// A compute shader whose function %5 returns the specialisation constant %7 of type %9, declared by `declare` with
// the default `literals`.
Words returned_constant(const std::function<void(Words&)>& declare, std::initializer_list<uint32_t> literals) {
  // The capabilities cover the 16-bit and 64-bit types that the rows below declare, so that a row
  // differs in its constant and not in what the module may use.
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::Int16)})
      .op(Op::OpCapability, {u(spv::Capability::Float16)})
      .op(Op::OpCapability, {u(spv::Capability::Int64)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main")
      .op(Op::OpDecorate, {7, u(spv::Decoration::SpecId), 0})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2});
  // Must define %9 here, before the function type and the constant that use it.
  declare(module);
  // Result type and result id; the literals follow, one word for types up to 32 bits and two for
  // 64 bits.
  std::vector<uint32_t> constant = {9, 7};
  constant.insert(constant.end(), literals);
  module.op(Op::OpTypeFunction, {10, 9});
  // Words::op takes a braced list, and the number of literals varies, so the instruction is put
  // together by hand. The upper half of the first word counts the opcode word too: one literal
  // makes four words, two make five.
  module.words().push_back(static_cast<uint32_t>(constant.size() + 1) << 16 | u(Op::OpSpecConstant));
  module.words().insert(module.words().end(), constant.begin(), constant.end());
  // The entry point calls %5, which returns the constant, and so the constant has a use in the
  // printed module.
  module.op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {9, 8, 5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {9, 5, 0, 10})
      .op(Op::OpLabel, {6})
      .op(Op::OpReturnValue, {7})
      .op(Op::OpFunctionEnd, {});
  return module;
}

TEST_F(SpirvTranslator, ConvertsSpecialisedValuesToTheConstantsType) {
  // The lambdas capture by value, since the inner one is stored in the table and runs after the
  // outer call has returned.
  const auto int_type = [](uint32_t width, uint32_t is_signed) {
    return [=](Words& m) { m.op(Op::OpTypeInt, {9, width, is_signed}); };
  };
  const auto float_type = [](uint32_t width) { return [=](Words& m) { m.op(Op::OpTypeFloat, {9, width}); }; };
  // The row's size decides how many of these bytes count. One byte 0xFF becomes -1 for a signed
  // 16-bit constant and 255 for an unsigned one.
  const uint8_t minus_one[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The float 1.0, 0x3F800000, with its lowest byte first.
  const uint8_t float_one[] = {0x00, 0x00, 0x80, 0x3F};
  // Low word 2 and high word 1: 2^32 + 2 = 4294967298, which comes out wrong if either half is
  // lost or the halves are exchanged.
  const uint8_t wide[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  // In the rows with data the default differs from the expected value, 5 against -1 or 0.5 against
  // 1.0 for instance, so a default left in place fails the test.
  const struct {
    const char* what;
    std::function<void(Words&)> declare;
    std::initializer_list<uint32_t> literals;
    const uint8_t* data;
    uint32_t size;
    const char* constant;
  } cases[] = {
      {"a 16-bit signed integer from one byte", int_type(16, 1), {5}, minus_one, 1, "constant i16 -1"},
      {"a 16-bit unsigned integer from one byte", int_type(16, 0), {5}, minus_one, 1, "constant i16 255"},
      {"a 64-bit integer from eight bytes", int_type(64, 0), {5, 0}, wide, 8, "constant i64 4294967298"},
      {"a 64-bit signed integer from four bytes", int_type(64, 1), {5, 0}, minus_one, 4, "constant i64 -1"},
      {"a half float from a float", float_type(16), {0x3800}, float_one, 4, "constant f16 1"},
      {"a default that nothing overrides", int_type(32, 1), {5}, nullptr, 0, "constant i32 5"},
  };
  for (const auto& row : cases) {
    const VkSpecializationMapEntry entry{0, 0, row.size};
    // Size and data describe the single entry exactly. For the row without data this record is
    // built but not passed, and the default must survive.
    const VkSpecializationInfo info{1, &entry, row.size, row.data};
    ASSERT_EQ(compile(returned_constant(row.declare, row.literals), ShaderKind::Compute, "main",
                      row.data != nullptr ? &info : nullptr),
              spirv_compile_result::Ok)
        << row.what << ": " << log();
    EXPECT_NE(lir().find(row.constant), std::string::npos) << row.what << "\n" << lir();
  }
}

// A compute shader whose function %5 returns %12, the specialisation constant 1e39 (%7, a double) converted to a float
// by OpSpecConstantOp: infinity rounded to nearest, the largest float toward zero or downward. `modes` adds execution
// modes of the entry point, `decorations` decorations of the result.
using ThreeWords = std::array<uint32_t, 3>;
Words converted_constant(const std::vector<ThreeWords>& modes, const std::vector<ThreeWords>& decorations) {
  // A 64-bit literal is written with its low-order word first.
  constexpr uint32_t kLowWord = 0xF49C4A1D, kHighWord = 0x48078287;
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::Float64)})
      .op(Op::OpCapability, {u(spv::Capability::RoundingModeRTZ)})
      .op(Op::OpExtension, {}, "SPV_KHR_float_controls")
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
  // Execution modes, then decorations, then types: the two loops have to stay in this order and
  // ahead of the type declarations.
  for (const ThreeWords& mode : modes) module.op(Op::OpExecutionMode, {mode[0], mode[1], mode[2]});
  for (const ThreeWords& decoration : decorations)
    module.op(Op::OpDecorate, {decoration[0], decoration[1], decoration[2]});
  // SpecId makes %7 a constant that may be overridden, though this test never does so; the
  // conversion %12 works on its default.
  return module.op(Op::OpDecorate, {7, u(spv::Decoration::SpecId), 0})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeFloat, {9, 32})
      .op(Op::OpTypeFloat, {11, 64})
      .op(Op::OpTypeFunction, {10, 9})
      .op(Op::OpSpecConstant, {11, 7, kLowWord, kHighWord})
      .op(Op::OpSpecConstantOp, {9, 12, u(Op::OpFConvert), 7})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {9, 8, 5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {9, 5, 0, 10})
      .op(Op::OpLabel, {6})
      .op(Op::OpReturnValue, {12})
      .op(Op::OpFunctionEnd, {});
}

// OpFConvert of specialisation constants rounds by the result's FPRoundingMode, or else toward zero where the entry
// point asks it for the result's width, and to nearest otherwise.
TEST_F(SpirvTranslator, ConvertsSpecialisationConstantsByTheRoundingModes) {
  // Entry point %1, the mode, and the width of the float results to which it applies.
  const ThreeWords toward_zero_32 = {1, u(spv::ExecutionMode::RoundingModeRTZ), 32};
  const ThreeWords toward_zero_16 = {1, u(spv::ExecutionMode::RoundingModeRTZ), 16};
  // The target %12 is the result of the conversion, so this mode belongs to one instruction and
  // not to the whole entry point.
  const ThreeWords to_nearest = {12, u(spv::Decoration::FPRoundingMode), u(spv::FPRoundingMode::RTE)};
  const ThreeWords downward = {12, u(spv::Decoration::FPRoundingMode), u(spv::FPRoundingMode::RTN)};
  // 1e39 exceeds the largest float, about 3.40282e+38. To nearest gives infinity; toward zero and
  // downward stop at the largest finite value. The third row asks for rounding of 16-bit results,
  // which leaves this 32-bit one alone, and the fourth sets both modes against each other.
  const struct {
    const char* what;
    std::vector<ThreeWords> modes, decorations;
    const char* constant;
  } cases[] = {
      {"without a mode", {}, {}, "constant f32 inf"},
      {"toward zero for 32 bits", {toward_zero_32}, {}, "constant f32 3.40282e+38"},
      {"toward zero for 16 bits alone", {toward_zero_16}, {}, "constant f32 inf"},
      {"the result's own mode first", {toward_zero_32}, {to_nearest}, "constant f32 inf"},
      {"downward", {}, {downward}, "constant f32 3.40282e+38"},
  };
  for (const auto& row : cases) {
    ASSERT_EQ(compile(converted_constant(row.modes, row.decorations)), spirv_compile_result::Ok) << row.what << log();
    // Both possible results are spelled as the printer writes them, so the rounding direction is
    // read from a single constant.
    EXPECT_NE(lir().find(row.constant), std::string::npos) << row.what << "\n" << lir();
  }
}

TEST_F(SpirvTranslator, SetsTheFloatOptionsThatTheModuleAsksFor) {
  // SignedZeroInfNanPreserve keeps signed zeros and forbids the unsafe rewrites; NoContraction forbids contraction.
  Words module = compute_header();
  // The mode names width 32. The NoContraction decoration sits on the type %9, which the body does
  // not use: its presence in the module is enough.
  module.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::SignedZeroInfNanPreserve), 32})
      .op(Op::OpDecorate, {9, u(spv::Decoration::NoContraction)})
      .op(Op::OpTypeFloat, {9, 32});
  compute_body(module);
  // The options start as the opposite of what the module asks for, so that the checks below can
  // pass only if the translation changed them.
  options_.finite_math = options_.unsafe_math = true;
  options_.signed_zeros = false;
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  // The results are read from the context's options, not from options_, which holds the caller's
  // request.
  EXPECT_FALSE(context_->options.finite_math);
  EXPECT_FALSE(context_->options.unsafe_math);
  EXPECT_TRUE(context_->options.signed_zeros);
  EXPECT_NE(lir().find("!disallow_contract=1"), std::string::npos) << lir();
}

TEST_F(SpirvTranslator, AcceptsTheExtensionsOfItsTable) {
  const struct {
    const char* extension;
    bool accepted;
  } cases[] = {{"SPV_KHR_multiview", true}, {"SPV_KHR_subgroup_vote", false}, {"SPV_EXT_unknown", false}};
  for (const auto& row : cases) {
    Words module(16);
    module.op(Op::OpCapability, {u(spv::Capability::Shader)})
        .op(Op::OpExtension, {}, row.extension)
        .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
        .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
    compute_body(module);
    // Cleared so that acceptance depends on the extension's name and not on a feature that the
    // default options may have turned on.
    options_.features = {};
    // Comparing the outcome with the expectation covers accepted and refused rows in one check.
    EXPECT_EQ(compile(module) == spirv_compile_result::Ok, row.accepted) << row.extension << ": " << log();
  }
}

TEST_F(SpirvTranslator, MarksTheUniformBlocksThatTheirDescriptorsHold) {
  // Two blocks at binding 3, of sets 1 and 4; the descriptor of set 1's binding 3 holds an inline block.
  Words module = compute_header();
  // %6 is a block of one float, hence size 4 in the printed symbols. %8 and %9 share binding and
  // type and differ in their set, so only the set can tell their descriptors apart.
  module.op(Op::OpDecorate, {6, u(spv::Decoration::Block)})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::Offset), 0})
      .op(Op::OpDecorate, {8, u(spv::Decoration::DescriptorSet), 1})
      .op(Op::OpDecorate, {8, u(spv::Decoration::Binding), 3})
      .op(Op::OpDecorate, {9, u(spv::Decoration::DescriptorSet), 4})
      .op(Op::OpDecorate, {9, u(spv::Decoration::Binding), 3})
      .op(Op::OpTypeFloat, {5, 32})
      .op(Op::OpTypeStruct, {6, 5})
      .op(Op::OpTypePointer, {7, u(spv::StorageClass::Uniform), 6})
      .op(Op::OpVariable, {7, 8, u(spv::StorageClass::Uniform)})
      .op(Op::OpVariable, {7, 9, u(spv::StorageClass::Uniform)});
  compute_body(module);
  // Indexed by binding: the last word belongs to binding 3, the one that %8 uses, and the other
  // three are zero.
  const uint32_t addresses[] = {0, 0, 0, 0x40000005};
  // The sets start empty, so set 4 has no bindings and %9 finds no descriptor that could mark it
  // as inline.
  cmpbep_descriptor_set sets[cmpbep_descriptor_layout::kSets]{};
  sets[1] = {.binding_count = 4, .addresses = addresses};
  cmpbep_descriptor_layout layout{};
  layout.sets = sets;
  // Points the fixture at a local layout, so compile() must run before this test returns.
  pipeline_ = &layout;
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("@_8 space 9 size 4 !sym_restrict=1 !gfx.descriptor_set=1 !gfx.binding=3 !gfx.is_inline_block=1"),
            std::string::npos)
      << text;
  // The block of set 4 has no inline mark; another attribute stands in its place.
  EXPECT_NE(text.find("@_9 space 9 size 4 !sym_restrict=1 !gfx.descriptor_set=4 !gfx.binding=3 !disallow_rmu=1"),
            std::string::npos)
      << text;
  // Each block is an instance, whose members do not meet those of another block or other uniforms by name.
  for (const cmpbep_symbol* block : context_->module->symbols(lir::Space::Uniform)) {
    // Each pointer on the way to the instance name is tested before the next line follows it.
    ASSERT_TRUE(block->type && block->type->tpib && block->type->tpib->instance_name) << block->name;
    EXPECT_EQ(block->type->tpib->instance_name->view(), block->name);
  }
}

TEST_F(SpirvTranslator, RefusesInstructionsBetweenABlocksEndAndTheNextLabel) {
  Words module = compute_header();
  // OpReturn ends the block of %4, and the addition comes before another label, so no block is
  // open for it. Its type and operands are defined, which leaves its place as the one thing wrong.
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {9, 32, 1})
      .op(Op::OpConstant, {9, 11, 7})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpReturn, {})
      .op(Op::OpIAdd, {9, 12, 11, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  EXPECT_EQ(compile(module), spirv_compile_result::Failed);
  EXPECT_NE(log().find("Instruction OpIAdd outside a block"), std::string::npos) << log();
}

TEST_F(SpirvTranslator, RefusesInstructionsOfBodiesOutsideFunctions) {
  const struct {
    Op opcode;
    std::initializer_list<uint32_t> operands;
    const char* message;
  } cases[] = {
      {Op::OpIAdd, {9, 12, 11, 11}, "Instruction OpIAdd outside a function"},
      {Op::OpFunctionParameter, {9, 12}, "Parameter 12 outside a function"},
  };
  for (const auto& row : cases) {
    Words module = compute_header();
    // The type and the constant come first so that the operands are known; the instruction is then
    // added before compute_body opens the first function.
    module.op(Op::OpTypeInt, {9, 32, 1}).op(Op::OpConstant, {9, 11, 7}).op(row.opcode, row.operands);
    compute_body(module);
    EXPECT_EQ(compile(module), spirv_compile_result::Failed);
    EXPECT_NE(log().find(row.message), std::string::npos) << log();
  }
}

TEST_F(SpirvTranslator, DecoratesPointersToForwardPointers) {
  // %6 points at %5 before %5's own OpTypePointer comes.
  Words module(16);
  // %5 is announced as a forward pointer, used by %6 and by the structure %8, and completed last
  // as a pointer to that same structure. Such a cycle, as in a linked list, cannot be written
  // without the forward declaration.
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::PhysicalStorageBufferAddresses)})
      .op(Op::OpExtension, {}, "SPV_KHR_physical_storage_buffer")
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::PhysicalStorageBuffer64), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main")
      .op(Op::OpTypeForwardPointer, {5, u(spv::StorageClass::PhysicalStorageBuffer)})
      .op(Op::OpTypePointer, {6, u(spv::StorageClass::Function), 5})
      .op(Op::OpTypeInt, {7, 32, 0})
      .op(Op::OpTypeStruct, {8, 7, 5})
      .op(Op::OpTypePointer, {5, u(spv::StorageClass::PhysicalStorageBuffer), 8});
  compute_body(module);
  EXPECT_EQ(compile(module), spirv_compile_result::Ok) << log();
}

// A vertex shader whose output is an array of `length` blocks from transform feedback buffer `buffer`.
Words block_array_output(uint32_t buffer, uint32_t length) {
  // %6 is the block, %7 the array of blocks and %10 the variable with the buffer and stride
  // decorations. Both arguments go into the module as they are, so that values out of range reach
  // the translator.
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::TransformFeedback)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Vertex), 1}, "main", {10})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::Xfb)})
      .op(Op::OpDecorate, {6, u(spv::Decoration::Block)})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::Offset), 0})
      .op(Op::OpDecorate, {10, u(spv::Decoration::Location), 0})
      .op(Op::OpDecorate, {10, u(spv::Decoration::XfbBuffer), buffer})
      .op(Op::OpDecorate, {10, u(spv::Decoration::XfbStride), 16})
      .op(Op::OpTypeFloat, {5, 32})
      .op(Op::OpTypeStruct, {6, 5})
      .op(Op::OpTypeInt, {11, 32, 0})
      .op(Op::OpConstant, {11, 12, length})
      .op(Op::OpTypeArray, {7, 6, 12})
      .op(Op::OpTypePointer, {8, u(spv::StorageClass::Output), 7})
      .op(Op::OpVariable, {8, 10, u(spv::StorageClass::Output)});
  return compute_body(module);
}

TEST_F(SpirvTranslator, KeepsTransformFeedbackStridesToTheFourBuffers) {
  // Each block of the array takes the next buffer. Two blocks from buffer 1 use 1 and 2, while two
  // from buffer 3 would need a buffer 4. In the third row 1 + 0xFFFFFFFF is 0 in 32 bits, so the
  // limit must be tested without that sum wrapping.
  const struct {
    uint32_t buffer, length;
    bool accepted;
  } rows[] = {
      {1, 2, true},
      {3, 2, false},
      {1, UINT32_MAX, false},  // The last buffer does not wrap round to one below the first.
  };
  for (const auto& row : rows) {
    const bool accepted =
        compile(block_array_output(row.buffer, row.length), ShaderKind::Vertex) == spirv_compile_result::Ok;
    EXPECT_EQ(accepted, row.accepted) << row.buffer << " " << row.length << ": " << log();
    if (accepted) {
      // Buffer 2 belongs to the second block, so its stride shows that the decoration reached the
      // whole array and not just the first element.
      EXPECT_NE(lir().find("gfx.xfb_stride_2=16"), std::string::npos) << lir();
    }
  }
}

// A vertex shader that writes {1, 2, 3, 4} to the position member of an output block of transform feedback buffer 2,
// whose Offset `offset` is where the capture puts it.
Words captured_position(uint32_t offset) {
  // Ids go up to %18, hence the bound of 24 instead of the usual 16.
  Words module(24);
  // %10 is the output block, whose member 0 is the position. The access chain %18 selects that
  // member with the constant index %12, and the store writes {1, 2, 3, 4} through it.
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::TransformFeedback)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Vertex), 1}, "main", {10})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::Xfb)})
      .op(Op::OpDecorate, {6, u(spv::Decoration::Block)})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::Offset), offset})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::BuiltIn), u(spv::BuiltIn::Position)})
      .op(Op::OpDecorate, {10, u(spv::Decoration::XfbBuffer), 2})
      .op(Op::OpDecorate, {10, u(spv::Decoration::XfbStride), 32})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeFloat, {5, 32})
      .op(Op::OpTypeVector, {7, 5, 4})
      .op(Op::OpTypeStruct, {6, 7})
      .op(Op::OpTypePointer, {8, u(spv::StorageClass::Output), 6})
      .op(Op::OpTypePointer, {9, u(spv::StorageClass::Output), 7})
      .op(Op::OpVariable, {8, 10, u(spv::StorageClass::Output)})
      .op(Op::OpTypeInt, {11, 32, 1})
      .op(Op::OpConstant, {11, 12, 0})
      .op(Op::OpConstant, {5, 13, 0x3f800000})
      .op(Op::OpConstant, {5, 14, 0x40000000})
      .op(Op::OpConstant, {5, 15, 0x40400000})
      .op(Op::OpConstant, {5, 16, 0x40800000})
      .op(Op::OpConstantComposite, {7, 17, 13, 14, 15, 16})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpAccessChain, {9, 18, 10, 12})
      .op(Op::OpStore, {18, 17})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  return module;
}

// The member keeps its place in the block's own copy, so that the captured position and the one for the screen are
// both what the shader wrote; and its capture goes to its buffer at its own offset.
TEST_F(SpirvTranslator, CapturesAPositionMemberAtItsOwnOffset) {
  // Offset 0 is where the member would lie anyway; 16 tells the offset in the capture apart from
  // the place in the block's own copy.
  for (uint32_t offset : {0u, 16u}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(compile(captured_position(offset), ShaderKind::Vertex), spirv_compile_result::Ok) << log();
    const std::string text = lir();
    const size_t symbol = text.find("@gl_quor_XFB_Position");
    ASSERT_NE(symbol, std::string::npos) << text;
    // The buffer number sits above the low twelve bits and the offset within them: 2 << 12 is
    // 8192, so the two rows expect 8192 and 8208.
    const std::string binding = "gfx.xfb_binding=" + std::to_string(2 << 12 | offset);
    // The search starts at the capture symbol, so a binding printed for an earlier symbol does not
    // count.
    EXPECT_NE(text.find(binding, symbol), std::string::npos) << text;
    // An undefined value would mean that the position was read from a part of the copy that the
    // store did not write.
    EXPECT_EQ(text.find("undef"), std::string::npos) << text;
    EXPECT_NE(text.find("constant f32x4 1 2 3 4"), std::string::npos) << text;
  }
}

TEST_F(SpirvTranslator, CountsTheLocationsOfAHugeStructureWithoutWrapping) {
  // An output structure {float[0xFFFFFFFF], float}: its location count and byte size stay at the largest ones.
  Words module(16);
  // The array alone has 0xFFFFFFFF locations, and one more for the second float would wrap a
  // 32-bit count to 0.
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Vertex), 1}, "main", {10})
      .op(Op::OpDecorate, {10, u(spv::Decoration::Location), 0})
      .op(Op::OpTypeFloat, {5, 32})
      .op(Op::OpTypeInt, {11, 32, 0})
      .op(Op::OpConstant, {11, 12, UINT32_MAX})
      .op(Op::OpTypeArray, {6, 5, 12})
      .op(Op::OpTypeStruct, {7, 6, 5})
      .op(Op::OpTypePointer, {8, u(spv::StorageClass::Output), 7})
      .op(Op::OpVariable, {8, 10, u(spv::StorageClass::Output)});
  compute_body(module);
  ASSERT_EQ(compile(module, ShaderKind::Vertex), spirv_compile_result::Ok) << log();
  // The size stops at 4294967295. The variable is printed in two address spaces, and both symbols
  // must keep to that limit.
  EXPECT_NE(lir().find("@_10 space 1 size 4294967295"), std::string::npos) << lir();
  EXPECT_NE(lir().find("@_10 space 5 size 4294967295"), std::string::npos) << lir();
}

TEST_F(SpirvTranslator, KeepsInputAttachmentIndicesToTheSixteenBitsOfTheirHandle) {
  // An array of `length` subpass inputs from input attachment index `first`.
  auto module = [](uint32_t first, uint32_t length) {
    // The first index goes into the decoration and the length into the constant %12, which sizes
    // the array %7.
    Words words(16);
    words.op(Op::OpCapability, {u(spv::Capability::Shader)})
        .op(Op::OpCapability, {u(spv::Capability::InputAttachment)})
        .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
        .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Fragment), 1}, "main")
        .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::OriginUpperLeft)})
        .op(Op::OpDecorate, {10, u(spv::Decoration::DescriptorSet), 0})
        .op(Op::OpDecorate, {10, u(spv::Decoration::Binding), 0})
        .op(Op::OpDecorate, {10, u(spv::Decoration::InputAttachmentIndex), first})
        .op(Op::OpTypeFloat, {5, 32})
        .op(Op::OpTypeImage, {6, 5, u(spv::Dim::SubpassData), 0, 0, 0, 2, u(spv::ImageFormat::Unknown)})
        .op(Op::OpTypeInt, {11, 32, 0})
        .op(Op::OpConstant, {11, 12, length})
        .op(Op::OpTypeArray, {7, 6, 12})
        .op(Op::OpTypePointer, {8, u(spv::StorageClass::UniformConstant), 7})
        .op(Op::OpVariable, {8, 10, u(spv::StorageClass::UniformConstant)});
    // The lambda's return type is deduced as Words and not as a reference, so the module is copied
    // out of the local.
    return compute_body(words);
  };
  // The last index of an array is first + length - 1. From 0xFFF8 eight inputs end at 0xFFFF and
  // fit; from 0xFFF9 they end at 0x10000. A single length of 0x10001 passes the limit from 0 as
  // well, and 0xFFFFFFFF with two inputs would wrap to 0 if added in 32 bits.
  const struct {
    uint32_t first, length;
    bool accepted;
  } rows[] = {
      {0, 8, true}, {0xFFF8, 8, true}, {0xFFF9, 8, false}, {0, 0x10001, false}, {0xFFFFFFFF, 2, false},
  };
  for (const auto& row : rows) {
    const bool accepted = compile(module(row.first, row.length), ShaderKind::Fragment) == spirv_compile_result::Ok;
    EXPECT_EQ(accepted, row.accepted) << row.first << " " << row.length << ": " << log();
    // Both sides are booleans: the message must be there when the row is refused and absent when
    // it is accepted.
    EXPECT_EQ(log().find("Input attachment indices") != std::string::npos, !row.accepted) << log();
  }
}

TEST_F(SpirvTranslator, RefusesInterfaceVariablesPastTheLastComponent) {
  // An input of `lanes` floats at `component` of location 0, which the vertex shader reads.
  auto module = [](uint32_t component, uint32_t lanes = 1) {
    // With one lane the pointer and the load use the scalar type %13, otherwise the vector %5. The
    // load makes the shader read the input.
    Words words(16);
    words.op(Op::OpCapability, {u(spv::Capability::Shader)})
        .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
        .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Vertex), 1}, "main", {10})
        .op(Op::OpDecorate, {10, u(spv::Decoration::Location), 0})
        .op(Op::OpDecorate, {10, u(spv::Decoration::Component), component})
        .op(Op::OpTypeVoid, {2})
        .op(Op::OpTypeFunction, {3, 2})
        .op(Op::OpTypeFloat, {13, 32})
        .op(Op::OpTypeVector, {5, 13, lanes})
        .op(Op::OpTypePointer, {8, u(spv::StorageClass::Input), lanes == 1 ? 13u : 5u})
        .op(Op::OpVariable, {8, 10, u(spv::StorageClass::Input)})
        .op(Op::OpFunction, {2, 1, 0, 3})
        .op(Op::OpLabel, {4})
        .op(Op::OpLoad, {lanes == 1 ? 13u : 5u, 11, 10})
        .op(Op::OpReturn, {})
        .op(Op::OpFunctionEnd, {});
    return words;
  };
  // A scalar may start at components 0 to 3, so 3 passes and 4 does not. Sixteen lanes are
  // accepted from component 0, while from component 1 they would end one component further.
  const struct {
    uint32_t component, lanes;
    bool accepted;
  } rows[] = {{3, 1, true}, {4, 1, false}, {255, 1, false}, {0, 16, true}, {1, 16, false}};
  for (const auto& row : rows) {
    const bool accepted = compile(module(row.component, row.lanes), ShaderKind::Vertex) == spirv_compile_result::Ok;
    EXPECT_EQ(accepted, row.accepted) << row.component << " " << row.lanes << ": " << log();
  }
}

TEST_F(SpirvTranslator, RefusesACallWhoseResultTypeIsNotTheCalleesReturnType) {
  // %1 calls %5, of return type `returned`, for a result of type `expected`: 2 void, 9 int, 13 float.
  auto module = [](uint32_t returned, uint32_t expected) {
    // The return type goes into the function type %10 and the definition of %5 alike, so the
    // callee is consistent in itself and only the call can disagree with it.
    Words words = compute_header();
    words.op(Op::OpTypeVoid, {2})
        .op(Op::OpTypeFunction, {3, 2})
        .op(Op::OpTypeInt, {9, 32, 1})
        .op(Op::OpTypeFloat, {13, 32})
        .op(Op::OpTypeFunction, {10, returned})
        .op(Op::OpFunction, {2, 1, 0, 3})
        .op(Op::OpLabel, {4})
        .op(Op::OpFunctionCall, {expected, 7, 5})
        .op(Op::OpReturn, {})
        .op(Op::OpFunctionEnd, {})
        .op(Op::OpFunction, {returned, 5, 0, 10})
        .op(Op::OpLabel, {6});
    // A void function must end with OpReturn. For the others OpUndef supplies a value of whichever
    // type was asked for, so no constant of each type is needed.
    if (returned == 2) {
      words.op(Op::OpReturn, {});
    } else {
      words.op(Op::OpUndef, {returned, 12}).op(Op::OpReturnValue, {12});
    }
    return words.op(Op::OpFunctionEnd, {});
  };
  // The refused rows cover a value expected of a void function, a float expected of an int
  // function, and void expected of an int function.
  const struct {
    uint32_t returned, expected;
    bool accepted;
  } rows[] = {{9, 9, true}, {2, 2, true}, {2, 9, false}, {9, 13, false}, {9, 2, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(compile(module(row.returned, row.expected)) == spirv_compile_result::Ok, row.accepted)
        << row.returned << " " << row.expected << ": " << log();
  }
}

TEST_F(SpirvTranslator, RefusesParametersThatTheFunctionTypeDoesNotDeclare) {
  // %5, of type (int) -> void, called with 7, declares `parameters` parameters of type `type`: 9 int, 13 float.
  auto module = [](uint32_t parameters, uint32_t type) {
    // The parameters are numbered from 20, above the usual bound of 16.
    Words words = compute_header(32);
    words.op(Op::OpTypeVoid, {2})
        .op(Op::OpTypeFunction, {3, 2})
        .op(Op::OpTypeInt, {9, 32, 1})
        .op(Op::OpTypeFloat, {13, 32})
        .op(Op::OpTypeFunction, {10, 2, 9})
        .op(Op::OpConstant, {9, 11, 7})
        .op(Op::OpFunction, {2, 1, 0, 3})
        .op(Op::OpLabel, {4})
        .op(Op::OpFunctionCall, {2, 7, 5, 11})
        .op(Op::OpReturn, {})
        .op(Op::OpFunctionEnd, {})
        .op(Op::OpFunction, {2, 5, 0, 10});
    // Ids 20, 21 and so on stay clear of the other ids in the module. They come before the label,
    // where SPIR-V wants a function's parameters.
    for (uint32_t index = 0; index < parameters; ++index) words.op(Op::OpFunctionParameter, {type, 20 + index});
    return words.op(Op::OpLabel, {6}).op(Op::OpReturn, {}).op(Op::OpFunctionEnd, {});
  };
  // The call passes one int in each row. The second row declares a parameter too many, the third
  // one of the right number but the wrong type.
  const struct {
    uint32_t parameters, type;
    bool accepted;
  } rows[] = {{1, 9, true}, {2, 9, false}, {1, 13, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(compile(module(row.parameters, row.type)) == spirv_compile_result::Ok, row.accepted)
        << row.parameters << " " << row.type << ": " << log();
  }
}

// A compute shader that stores 1 into the storage buffer %9: from SPIR-V 1.4 on, its entry point must list %9.
Words storing_module(uint32_t version, bool listed) {
  // The version goes into the header word as major and minor: 0x10400 is 1.4.
  Words module(16, version);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)});
  // The one difference between the two forms is the interface list after the name. The store to %9
  // below is the same in both.
  if (listed) {
    module.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main", {9});
  } else {
    module.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
  }
  // %12 addresses member 0 of the block through the constant %10, and the store writes the
  // constant %11, which is 1.
  module.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 1, 1, 1})
      .op(Op::OpDecorate, {6, u(spv::Decoration::Block)})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::Offset), 0})
      .op(Op::OpDecorate, {9, u(spv::Decoration::DescriptorSet), 0})
      .op(Op::OpDecorate, {9, u(spv::Decoration::Binding), 0})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {5, 32, 0})
      .op(Op::OpTypeStruct, {6, 5})
      .op(Op::OpTypePointer, {7, u(spv::StorageClass::StorageBuffer), 6})
      .op(Op::OpTypePointer, {8, u(spv::StorageClass::StorageBuffer), 5})
      .op(Op::OpVariable, {7, 9, u(spv::StorageClass::StorageBuffer)})
      .op(Op::OpConstant, {5, 10, 0})
      .op(Op::OpConstant, {5, 11, 1})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpAccessChain, {8, 12, 9, 10})
      .op(Op::OpStore, {12, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  return module;
}

TEST_F(SpirvTranslator, RefusesAGlobalThatAnEntryPointOfSpirv14UsesWithoutListingIt) {
  // Version 1.3 does not ask for storage buffers in the interface, so the unlisted variable passes
  // there. From 1.4 on the same module is refused, and listing the variable is what makes it
  // valid.
  const struct {
    uint32_t version;
    bool listed;
    spirv_compile_result result;
  } cases[] = {
      {0x10300, false, spirv_compile_result::Ok},
      {0x10400, true, spirv_compile_result::Ok},
      {0x10400, false, spirv_compile_result::Failed},
      {0x10500, false, spirv_compile_result::Failed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.version);
    EXPECT_EQ(compile(storing_module(row.version, row.listed)), row.result) << log();
    // Tied to the result, so a refusal for some other reason fails the test too.
    const bool refused =
        log().find("SPV01: Variable 9 is used, and its entry point's interface does not list it") != std::string::npos;
    EXPECT_EQ(refused, row.result == spirv_compile_result::Failed) << log();
  }
}

// With robust access, a storage-buffer pointer kept in a Function variable is stored as its address and bounds, and
// must be read back with its bounds, so that the store through it is still checked.
TEST_F(SpirvTranslator, ReadsARobustPointerBackFromMemoryWithItsBounds) {
  // %14 is a Function variable whose content is itself a pointer, of type %8. The pointer %12 is
  // stored there, loaded again as %15 and then written through, so the last store sees a pointer
  // that came from memory.
  Words module(20, 0x10300);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpCapability, {u(spv::Capability::VariablePointersStorageBuffer)})
      .op(Op::OpCapability, {u(spv::Capability::VariablePointers)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main", {9})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 1, 1, 1})
      .op(Op::OpDecorate, {6, u(spv::Decoration::Block)})
      .op(Op::OpMemberDecorate, {6, 0, u(spv::Decoration::Offset), 0})
      .op(Op::OpDecorate, {9, u(spv::Decoration::DescriptorSet), 0})
      .op(Op::OpDecorate, {9, u(spv::Decoration::Binding), 0})
      .op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {5, 32, 0})
      .op(Op::OpTypeStruct, {6, 5})
      .op(Op::OpTypePointer, {7, u(spv::StorageClass::StorageBuffer), 6})
      .op(Op::OpTypePointer, {8, u(spv::StorageClass::StorageBuffer), 5})
      .op(Op::OpVariable, {7, 9, u(spv::StorageClass::StorageBuffer)})
      .op(Op::OpConstant, {5, 10, 0})
      .op(Op::OpConstant, {5, 11, 1})
      .op(Op::OpTypePointer, {13, u(spv::StorageClass::Function), 8})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpVariable, {13, 14, u(spv::StorageClass::Function)})
      .op(Op::OpAccessChain, {8, 12, 9, 10})
      .op(Op::OpStore, {14, 12})
      .op(Op::OpLoad, {8, 15, 14})
      .op(Op::OpStore, {15, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  // Set before compile(), which hands the options to the new context.
  options_.enable_robustness = true;
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  // Three 64-bit lanes hold the address together with its bounds; the load must have the same
  // shape as the store.
  EXPECT_NE(text.find("= store i64x3"), std::string::npos) << text;
  EXPECT_NE(text.find("= load i64x3"), std::string::npos) << text;
  // A load of the bare pointer would drop the bounds, and the store through it could no longer be
  // checked.
  EXPECT_EQ(text.find("= load ptr64(7)"), std::string::npos) << text;
}

TEST(SpirvByteSwap, SwapsEveryWordAndNothingOfAnEmptyModule) {
  uint32_t words[] = {0x03022307, 0x00000100, 0x11223344, 0, 0xFFFFFFFF};
  // A count of 0 must leave the array alone, so the first word is still in its original order on
  // the next line.
  cmpbep_spirv_byteswap_words(words, 0);
  EXPECT_EQ(words[0], 0x03022307u);
  cmpbep_spirv_byteswap_words(words, 5);
  // 0x11223344 has four different bytes and shows a full reversal, while 0 and 0xFFFFFFFF read the
  // same both ways.
  const uint32_t swapped[] = {0x07230203, 0x00010000, 0x44332211, 0, 0xFFFFFFFF};
  for (size_t index = 0; index < 5; ++index) EXPECT_EQ(words[index], swapped[index]) << index;
}

// A compute entry point of `additions` integer additions in a row, each of the one before and a constant.
Words additions_module(uint32_t additions) {
  constexpr uint32_t kUint = 5, kOne = 6, kFirstSum = 7;
  // The sums take ids from 7 up to 6 + additions, so this bound is exactly one above the last.
  Words module = compute_header(kFirstSum + additions);
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {kUint, 32, 0})
      .op(Op::OpConstant, {kUint, kOne, 1})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4});
  // With three additions this gives %7 = %6 + %6, %8 = %7 + %6 and %9 = %8 + %6. Each sum uses the
  // one before, so no two are the same operation.
  for (uint32_t index = 0; index < additions; ++index)
    module.op(Op::OpIAdd, {kUint, kFirstSum + index, index == 0 ? kOne : kFirstSum + index - 1, kOne});
  return module.op(Op::OpReturn, {}).op(Op::OpFunctionEnd, {});
}

// The translation stops once the module has more nodes than it may have, and says why.
TEST_F(SpirvTranslator, RefusesAModuleOfMoreNodesThanAModuleMayHave) {
  // Compiles a module of the given length and reports how many nodes it took. The next compile()
  // replaces the context, so the count is returned by value.
  const auto nodes_of = [&](uint32_t additions) {
    EXPECT_EQ(compile(additions_module(additions)), spirv_compile_result::Ok) << log();
    return context_->module->node_counter;
  };
  // The first addition also makes the constant.
  const uint32_t first = nodes_of(1);
  // A module of n additions takes first + (n - 1) * step nodes, step being the difference between
  // two additions and one. The division rounds down, so this is the largest n that stays within
  // kMaxTranslatedNodes, and it follows the real cost of an addition instead of assuming one node.
  const uint32_t most = 1 + (kMaxTranslatedNodes - first) / (nodes_of(2) - first);
  // The two rows lie on either side of the limit: the longest module that fits, and one with a
  // single addition more.
  const struct {
    uint32_t additions;
    bool refused;
  } cases[] = {{most, false}, {most + 1, true}};
  for (const auto& row : cases) {
    EXPECT_EQ(compile(additions_module(row.additions)),
              row.refused ? spirv_compile_result::Failed : spirv_compile_result::Ok)
        << row.additions;
    // The message must appear in the refused row and be absent from the accepted one. It spells
    // out the limit as a number, so it changes with the constant.
    EXPECT_EQ(log().find("Internal compiler error: the shader has more than 1048576 operations") != std::string::npos,
              row.refused)
        << log();
  }
}

}  // namespace
}  // namespace quor::spirv_test
