// Specialisation constants and the operations on them: values given at pipeline creation give, on the simulated GPU,
// what spirv-opt gives when it sets the same values as defaults, freezes the constants and folds the operations.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

// The constants `a` (int, id 0), `b` (uint, id 1), `t` (bool, id 2, true by default) and `f` (bool, id 3, false by
// default), and `n` = b & 31.
constexpr char kHeader[] = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main" %out
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %words ArrayStride 4
               OpMemberDecorate %block 0 Offset 0
               OpDecorate %block Block
               OpDecorate %out DescriptorSet 0
               OpDecorate %out Binding 0
               OpDecorate %a SpecId 0
               OpDecorate %b SpecId 1
               OpDecorate %t SpecId 2
               OpDecorate %f SpecId 3
       %void = OpTypeVoid
   %function = OpTypeFunction %void
       %bool = OpTypeBool
       %uint = OpTypeInt 32 0
        %int = OpTypeInt 32 1
      %uvec2 = OpTypeVector %uint 2
      %words = OpTypeRuntimeArray %uint
      %block = OpTypeStruct %words
  %block_ptr = OpTypePointer StorageBuffer %block
        %out = OpVariable %block_ptr StorageBuffer
   %word_ptr = OpTypePointer StorageBuffer %uint
       %zero = OpConstant %uint 0
        %one = OpConstant %uint 1
     %thirty = OpConstant %uint 31
          %a = OpSpecConstant %int -7
          %b = OpSpecConstant %uint 5
          %t = OpSpecConstantTrue %bool
          %f = OpSpecConstantFalse %bool
          %n = OpSpecConstantOp %uint BitwiseAnd %b %thirty
)";

// Each operation gives a word, or a bool that is stored as 1 or 0. Integer operands of either signedness mix.
struct Operation {
  const char* type;  // "uint", "int" or "bool"
  const char* operation;
};
const Operation kOperations[] = {
    {"int", "IAdd %a %b"},
    {"int", "ISub %a %b"},
    {"int", "IMul %a %b"},
    {"int", "SDiv %a %b"},
    {"uint", "UDiv %a %b"},
    {"int", "SRem %a %b"},
    {"int", "SMod %a %b"},
    {"uint", "UMod %a %b"},
    {"uint", "ShiftLeftLogical %a %n"},
    {"uint", "ShiftRightLogical %a %n"},
    {"int", "ShiftRightArithmetic %a %n"},
    {"uint", "BitwiseOr %a %b"},
    {"uint", "BitwiseXor %a %b"},
    {"uint", "BitwiseAnd %a %b"},
    {"uint", "Not %b"},
    {"int", "SNegate %a"},
    {"bool", "IEqual %a %b"},
    {"bool", "INotEqual %a %b"},
    {"bool", "ULessThan %a %b"},
    {"bool", "SLessThan %a %b"},
    {"bool", "UGreaterThanEqual %a %b"},
    {"bool", "SGreaterThan %a %b"},
    {"bool", "LogicalNot %t"},
    {"bool", "LogicalEqual %t %t"},
    {"uint", "Select %t %a %b"},
    {"bool", "LogicalNot %f"},
    {"bool", "LogicalOr %t %f"},
    {"uint", "Select %f %a %b"},
    {"uint", "CompositeExtract %pair 1"},
};

// A module that stores every operation's result at its place in the buffer.
std::string module_text() {
  std::ostringstream text, body;
  // A shuffle is left out: folded, it can come before the constants that it is made of.
  text << kHeader << "%pair = OpSpecConstantComposite %uvec2 %b %n\n";
  for (size_t i = 0; i < std::size(kOperations); ++i) {
    const std::string type = kOperations[i].type, n = std::to_string(i);
    text << "%value" << n << " = OpSpecConstantOp %" << type << ' ' << kOperations[i].operation << '\n'
         << "%place" << n << " = OpConstant %uint " << n << '\n';
    body << "%word" << n << " = "
         << (type == "bool"  ? "OpSelect %uint %value" + n + " %one %zero"
             : type == "int" ? "OpBitcast %uint %value" + n
                             : "OpCopyObject %uint %value" + n)
         << "\n%target" << n << " = OpAccessChain %word_ptr %out %zero %place" << n << "\nOpStore %target" << n
         << " %word" << n << '\n';
  }
  text << "%main = OpFunction %void None %function\n%start = OpLabel\n" << body.str() << "OpReturn\nOpFunctionEnd\n";
  return text.str();
}

TEST(SpecialisationTest, GivenValuesGiveWhatFoldingThemAsDefaultsGives) {
  struct Values {
    int32_t a;
    uint32_t b;
    bool t;
  };
  const Values kValues[] = {{-7, 5, true},      {INT_MIN, 3, false}, {100, 0xfffffffe, true}, {-1, 31, false},
                            {INT_MAX, 1, true}, {0, 64 + 7, false},  {0x12345678, 33, true},  {-100, 100, false}};
  Tools tools;
  VulkanRunner vulkan;
  const Words module = tools.assemble(module_text());
  for (const auto& [a, b, t] : kValues) {
    SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(t));
    // A bool takes the size of a VkBool32.
    const uint32_t data[] = {uint32_t(a), b, uint32_t(t), uint32_t(!t)};
    const VkSpecializationMapEntry entries[] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}};
    const VkSpecializationInfo specialization{std::size(entries), entries, sizeof(data), data};
    const Words given =
        vulkan.dispatch({module}, {Words(std::size(kOperations))}, 1, VK_FORMAT_UNDEFINED, &specialization)[0];
    const std::string defaults = "0:" + std::to_string(a) + " 1:" + std::to_string(b) + " 2:" + (t ? "true" : "false") +
                                 " 3:" + (t ? "false" : "true");
    const Words folded = tools.optimise(
        module, {"--set-spec-const-default-value", defaults, "--freeze-spec-const", "--fold-spec-const-op-composite"});
    const Words expected = vulkan.dispatch({folded}, {Words(std::size(kOperations))}, 1)[0];
    for (size_t i = 0; i < std::size(kOperations); ++i) EXPECT_EQ(given[i], expected[i]) << kOperations[i].operation;
  }
}

}  // namespace
}  // namespace quor::test
