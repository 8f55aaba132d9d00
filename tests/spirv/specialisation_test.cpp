// Specialisation constants and the operations on them: values given at pipeline creation give, on the simulated GPU,
// what spirv-opt gives when it sets the same values as defaults, freezes the constants and folds the operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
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
  // Written after a percent sign as the result type, so it must name a type id of the header;
  // store_words also picks its conversion by this name.
  const char* type;  // "uint", "int" or "bool"
  // The opcode without its Op prefix, then its operands, as OpSpecConstantOp takes them in
  // assembly. In kWidthOperations it may instead be a bare id such as %h.
  const char* operation;
};
// An entry's index is also its word in the buffer and the suffix of its ids. Shifts go by %n
// rather than %b because a shift by 32 or more has no defined result in SPIR-V; b = 100 gives n =
// 4. SRem and SMod differ in the sign of the result: for -7 and 5 the first gives -2, the second
// 3.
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
  // One loop fills two streams, since SPIR-V wants constants declared ahead of functions: text
  // takes the declarations, body the instructions of main, which are appended once the
  // declarations are complete.
  std::ostringstream text, body;
  // A shuffle is left out: folded, it can come before the constants that it is made of.
  text << kHeader << "%pair = OpSpecConstantComposite %uvec2 %b %n\n";
  for (size_t i = 0; i < std::size(kOperations); ++i) {
    const std::string type = kOperations[i].type, n = std::to_string(i);
    // For entry 0 this writes %value0 = OpSpecConstantOp %int IAdd %a %b and %place0 = OpConstant
    // %uint 0. The index needs an id of its own because OpAccessChain takes ids, not literals.
    text << "%value" << n << " = OpSpecConstantOp %" << type << ' ' << kOperations[i].operation << '\n'
         << "%place" << n << " = OpConstant %uint " << n << '\n';
    // The buffer holds uints, so the result is first made one. A bool has no bit pattern in SPIR-V
    // and goes through OpSelect; an int keeps its bits through OpBitcast; a uint is only copied,
    // so that the store finds a %word id in each case.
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

// One assembled module runs twice per set of values: once with the values given through
// VkSpecializationInfo, once after spirv-opt has written them in as plain constants. Both runs use
// the same runner and the same storing instructions, so a word that differs points to how that
// operation was evaluated on one of the two paths.
TEST(SpecialisationTest, GivenValuesGiveWhatFoldingThemAsDefaultsGives) {
  // The constant f has no field: it is given as the opposite of t.
  struct Values {
    int32_t a;
    uint32_t b;
    bool t;
  };
  // b is a divisor and is nowhere 0, nor -1 as an int, which would overflow when dividing INT_MIN.
  // 0xfffffffe is huge as a uint but -2 as an int, which sets the signed and unsigned operations
  // apart. The b of 31, 33 and 64 + 7 probe the masked shift count: n becomes 31, 1 and 7.
  const Values kValues[] = {{-7, 5, true},      {INT_MIN, 3, false}, {100, 0xfffffffe, true}, {-1, 31, false},
                            {INT_MAX, 1, true}, {0, 64 + 7, false},  {0x12345678, 33, true},  {-100, 100, false}};
  Tools tools;
  VulkanRunner vulkan;
  const Words module = tools.assemble(module_text());
  for (const auto& [a, b, t] : kValues) {
    SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(t));
    // A bool takes the size of a VkBool32.
    const uint32_t data[] = {uint32_t(a), b, uint32_t(t), uint32_t(!t)};
    // Constant id, byte offset into data, size; the ids are the SpecId decorations of kHeader.
    const VkSpecializationMapEntry entries[] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}};
    // Only pointers to entries and data are held here, so both must live until the dispatch is
    // over.
    const VkSpecializationInfo specialization{std::size(entries), entries, sizeof(data), data};
    // Index 0 picks the contents of the one buffer bound, a word per operation.
    const Words given =
        vulkan.dispatch({module}, {Words(std::size(kOperations))}, 1, VK_FORMAT_UNDEFINED, &specialization)[0];
    // spirv-opt takes id:value pairs parted by blanks; the first set of values gives 0:-7 1:5
    // 2:true 3:false.
    const std::string defaults = "0:" + std::to_string(a) + " 1:" + std::to_string(b) + " 2:" + (t ? "true" : "false") +
                                 " 3:" + (t ? "false" : "true");
    // Passes run in the order listed, and the order matters: defaults can be set only while the
    // constants are still specialisable, and an operation folds only once its operands are frozen
    // to plain constants. The module itself stays as assembled for the next set of values.
    const Words folded = tools.optimise(
        module, {"--set-spec-const-default-value", defaults, "--freeze-spec-const", "--fold-spec-const-op-composite"});
    const Words expected = vulkan.dispatch({folded}, {Words(std::size(kOperations))}, 1)[0];
    for (size_t i = 0; i < std::size(kOperations); ++i) EXPECT_EQ(given[i], expected[i]) << kOperations[i].operation;
  }
}

// The constants of the other widths: `s` (short, id 4), `c` (unsigned char, id 5), `l` (long, id 6), `u` (unsigned
// long, id 7), `h` (half, id 8), `d` (double, id 9) and `g` (float, id 10).
constexpr char kWidthsHeader[] = R"(
               OpCapability Shader
               OpCapability Int8
               OpCapability Int16
               OpCapability Int64
               OpCapability Float16
               OpCapability Float64
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main" %out
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %words ArrayStride 4
               OpMemberDecorate %block 0 Offset 0
               OpDecorate %block Block
               OpDecorate %out DescriptorSet 0
               OpDecorate %out Binding 0
               OpDecorate %s SpecId 4
               OpDecorate %c SpecId 5
               OpDecorate %l SpecId 6
               OpDecorate %u SpecId 7
               OpDecorate %h SpecId 8
               OpDecorate %d SpecId 9
               OpDecorate %g SpecId 10
       %void = OpTypeVoid
   %function = OpTypeFunction %void
       %bool = OpTypeBool
       %uint = OpTypeInt 32 0
        %int = OpTypeInt 32 1
      %short = OpTypeInt 16 1
     %ushort = OpTypeInt 16 0
      %uchar = OpTypeInt 8 0
       %long = OpTypeInt 64 1
      %ulong = OpTypeInt 64 0
       %half = OpTypeFloat 16
      %float = OpTypeFloat 32
     %double = OpTypeFloat 64
      %words = OpTypeRuntimeArray %uint
      %block = OpTypeStruct %words
  %block_ptr = OpTypePointer StorageBuffer %block
        %out = OpVariable %block_ptr StorageBuffer
   %word_ptr = OpTypePointer StorageBuffer %uint
       %zero = OpConstant %uint 0
        %one = OpConstant %uint 1
    %shift32 = OpConstant %ulong 32
    %short_0 = OpConstant %short 0
    %short_1 = OpConstant %short 1
    %short_3 = OpConstant %short 3
   %uchar_90 = OpConstant %uchar 90
     %long_0 = OpConstant %long 0
     %long_1 = OpConstant %long 1
     %long_3 = OpConstant %long 3
    %long_33 = OpConstant %long 33
      %int_5 = OpConstant %int 5
          %s = OpSpecConstant %short -3
          %c = OpSpecConstant %uchar 200
          %l = OpSpecConstant %long -5
          %u = OpSpecConstant %ulong 7
          %h = OpSpecConstant %half 1.5
          %d = OpSpecConstant %double 2.25
          %g = OpSpecConstant %float 0.1
)";

// Each operation's result is stored as one word, or two for 64 bits, low first.
const Operation kWidthOperations[] = {
    {"short", "IAdd %s %s"},
    {"short", "IMul %s %short_3"},
    {"short", "SDiv %s %short_3"},
    {"short", "ShiftRightArithmetic %s %short_1"},
    {"short", "SNegate %s"},
    {"bool", "SLessThan %s %short_0"},
    {"bool", "SGreaterThan %s %short_0"},
    {"int", "SConvert %s"},
    {"ushort", "UConvert %c"},
    {"uchar", "IAdd %c %c"},
    {"bool", "ULessThan %c %uchar_90"},
    {"long", "IAdd %l %l"},
    {"long", "IMul %l %long_33"},
    {"long", "SDiv %l %long_3"},
    {"long", "SRem %l %long_3"},
    {"long", "ShiftRightArithmetic %l %long_1"},
    {"long", "ShiftLeftLogical %l %long_33"},
    {"bool", "SLessThan %l %long_0"},
    {"bool", "ULessThan %l %long_0"},
    {"int", "SConvert %l"},
    {"long", "SConvert %int_5"},
    {"ulong", "UDiv %u %long_3"},
    {"ulong", "BitwiseXor %u %l"},
    {"float", "QuantizeToF16 %g"},
    {"half", "%h"},
    {"double", "%d"},
};

// The words that store `value` (of `type`) at the word `place`, and how many there are.
std::pair<std::string, uint32_t> store_words(const std::string& type, const std::string& value, uint32_t place) {
  // The ids carry the word's place as a suffix, so calls with different places do not clash. A
  // 64-bit value also defines the %word id of place + 1, so the caller must move on by the count
  // returned.
  const std::string n = std::to_string(place);
  std::string code;
  uint32_t count = 1;
  if (type == "bool") {
    code = "%word" + n + " = OpSelect %uint " + value + " %one %zero\n";
  } else if (type == "int" || type == "float") {
    code = "%word" + n + " = OpBitcast %uint " + value + "\n";
  } else if (type == "short") {
    // Sign extension: -3 is stored as 0xFFFFFFFD. The widening comes first because OpBitcast needs
    // equal widths.
    code = "%wide" + n + " = OpSConvert %int " + value + "\n%word" + n + " = OpBitcast %uint %wide" + n + "\n";
  } else if (type == "ushort" || type == "uchar") {
    // Zero extension: 200 + 200 wraps to 144 in a uchar and is stored as 0x00000090.
    code = "%word" + n + " = OpUConvert %uint " + value + "\n";
  } else if (type == "half") {
    // A float holds a half exactly, so comparing the float's bits compares the halves; 1.5 is
    // stored as 0x3FC00000.
    code = "%wide" + n + " = OpFConvert %float " + value + "\n%word" + n + " = OpBitcast %uint %wide" + n + "\n";
  } else {
    // 64 bits: the low word, then the high one.
    count = 2;
    // long, ulong and double come here, as would a type name not listed above. 1 << 40 gives the
    // low word 0 and the high word 0x100.
    const std::string bits = "%bits" + n;
    code = bits + " = OpBitcast %ulong " + value + "\n%word" + n + " = OpUConvert %uint " + bits + "\n%high" + n +
           " = OpShiftRightLogical %ulong " + bits + " %shift32\n%word" + std::to_string(place + 1) +
           " = OpUConvert %uint %high" + n + "\n";
  }
  return {code, count};
}

// A module that stores every operation's result at its place in the buffer, and the operation of each word stored.
std::pair<std::string, std::vector<std::string>> widths_module_text() {
  std::ostringstream text, body;
  text << kWidthsHeader;
  // One entry per word rather than per operation, so a 64-bit operation appears twice in a row.
  // Its length is therefore also the size of the buffer that the test binds.
  std::vector<std::string> stored;
  // Runs ahead of i once a 64-bit result is stored: the first, IAdd %l %l, is entry 11 and takes
  // words 11 and 12, so entry 12 starts at word 13.
  uint32_t place = 0;
  for (size_t i = 0; i < std::size(kWidthOperations); ++i) {
    const std::string type = kWidthOperations[i].type, operation = kWidthOperations[i].operation;
    std::string value = operation;
    // A bare id, such as %h or %d, is a specialisation constant stored as it is, with no
    // OpSpecConstantOp around it.
    if (operation.front() != '%') {
      value = "%value" + std::to_string(i);
      text << value << " = OpSpecConstantOp %" << type << ' ' << operation << '\n';
    }
    auto [code, count] = store_words(type, value, place);
    body << code;
    // store_words has defined a %word id for each of these places; here each gets its index
    // constant and its store.
    for (uint32_t word = place; word < place + count; ++word) {
      stored.push_back(operation);
      const std::string m = std::to_string(word);
      text << "%place" << m << " = OpConstant %uint " << m << '\n';
      body << "%target" << m << " = OpAccessChain %word_ptr %out %zero %place" << m << "\nOpStore %target" << m
           << " %word" << m << '\n';
    }
    place += count;
  }
  text << "%main = OpFunction %void None %function\n%start = OpLabel\n" << body.str() << "OpReturn\nOpFunctionEnd\n";
  return {text.str(), stored};
}

// Repeats the comparison for types narrower and wider than a word, where the size of each map
// entry and the printing of each default matter as well as the arithmetic.
TEST(SpecialisationTest, GivenValuesOfEveryWidthGiveWhatFoldingThemAsDefaultsGives) {
  struct Values {
    int16_t s;
    uint8_t c;
    int64_t l;
    uint64_t u;
    uint16_t h;  // The bits of a half.
    double d;
    float g;
    // The value of h in decimal for spirv-opt, since the bits would print as an integer. It must
    // be edited together with h: 0xC500 is -5, and 0x7BFF is 65504, the largest finite half.
    const char* h_text;
  };
  // The sets lean on the limits: INT16_MIN negated wraps to itself, 255 + 255 wraps to 254 in a
  // uchar, and 0x0001 is the smallest half above zero. -(1 << 40) - 1 fills both words, 0xFFFFFFFF
  // low and 0xFFFFFEFF high. For QuantizeToF16, 65519 lies just under 65520, the midpoint between
  // 65504 and 65536, and 1e-8 is less than half of the smallest half.
  const Values kValues[] = {{-3, 200, -5, 7, 0x3E00, 2.25, 0.1f, "1.5"},
                            {INT16_MIN, 255, INT64_MIN, UINT64_MAX, 0xC500, -1e300, 65519.0f, "-5"},
                            {-1, 0, int64_t{1} << 40, uint64_t{1} << 63, 0x0001, 1.0 / 3, 1e-8f, "5.96046448e-08"},
                            {INT16_MAX, 90, -(int64_t{1} << 40) - 1, 3, 0x7BFF, 0.0, -2.5f, "65504"}};
  Tools tools;
  VulkanRunner vulkan;
  const auto [text, stored] = widths_module_text();
  const uint32_t words = uint32_t(stored.size());
  const Words module = tools.assemble(text);
  for (const Values& v : kValues) {
    SCOPED_TRACE(std::to_string(v.s) + ", " + std::to_string(v.c) + ", " + std::to_string(v.l) + ", " +
                 std::to_string(v.u) + ", " + v.h_text + ", " + std::to_string(v.d) + ", " + std::to_string(v.g));
    // Each value at the size of its type.
    uint8_t data[40] = {};
    // The offsets must be those in the map entries below. Each is a multiple of its value's size,
    // and the gaps stay zero.
    std::memcpy(data + 0, &v.s, 2);
    std::memcpy(data + 2, &v.c, 1);
    std::memcpy(data + 8, &v.l, 8);
    std::memcpy(data + 16, &v.u, 8);
    std::memcpy(data + 24, &v.h, 2);
    std::memcpy(data + 32, &v.d, 8);
    // g takes bytes 28 to 31, in the gap between the end of h and the start of d.
    std::memcpy(data + 28, &v.g, 4);
    // Vulkan wants the size of an entry to equal that of the constant's type, hence 2 for the
    // short and the half and 1 for the uchar.
    const VkSpecializationMapEntry entries[] = {{4, 0, 2},  {5, 2, 1},  {6, 8, 8},  {7, 16, 8},
                                                {8, 24, 2}, {9, 32, 8}, {10, 28, 4}};
    const VkSpecializationInfo specialization{std::size(entries), entries, sizeof(data), data};
    const Words given = vulkan.dispatch({module}, {Words(words)}, 1, VK_FORMAT_UNDEFINED, &specialization)[0];
    std::ostringstream defaults;
    // 17 significant digits bring a double back unchanged; the stream's usual 6 would turn 1.0 / 3
    // into 0.333333, and the two runs would work on different values.
    defaults.precision(17);
    // The cast keeps c a number: a uint8_t streams as a character, so 90 would come out as Z.
    defaults << "4:" << v.s << " 5:" << unsigned(v.c) << " 6:" << v.l << " 7:" << v.u << " 8:" << v.h_text
             << " 9:" << v.d << " 10:" << v.g;
    const Words folded = tools.optimise(module, {"--set-spec-const-default-value", defaults.str(),
                                                 "--freeze-spec-const", "--fold-spec-const-op-composite"});
    const Words expected = vulkan.dispatch({folded}, {Words(words)}, 1)[0];
    // For a 64-bit result two neighbouring words name the same operation, the low half first.
    for (uint32_t i = 0; i < words; ++i) EXPECT_EQ(given[i], expected[i]) << "word " << i << ": " << stored[i];
  }
}

}  // namespace
}  // namespace quor::test
