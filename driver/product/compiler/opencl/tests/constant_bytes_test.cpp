/*
 * Writes constants of small LLVM modules out as bytes and checks their layout, zeroed padding and
 * the places that need relocation. The helper parses a module under the GPU data layout,
 * serialises one initialiser and returns plain copies, so values can be read back by offset after
 * the module is gone. The last test goes one level up and checks such bytes packed into the 32-bit
 * words of a symbol.
 */
#include <gmock/gmock.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include <cstring>

#include "compiler/opencl/kernels/constant_bytes.h"
#include "compiler/opencl/kernels/kernel_entry.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"
#include "compiler/program/symbols.h"

namespace quor {
namespace {

// The bytes of the initialiser of @value in `text`, and the relocations they need.
struct Written {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> relocations;
  uint64_t size = 0;
};

// The text must define a global @value with an initialiser and without private or internal
// linkage, which the lookup by name skips. On a parse error the running test is marked failed and
// the result stays empty.
Written bytes_of(const std::string& text, size_t room = 64) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic problem;
  std::unique_ptr<llvm::Module> module =
      llvm::parseAssemblyString("target datalayout = \"" + std::string(kGpuLayout) + "\"\n" + text, problem, context);
  Written written;
  if (!module) {
    ADD_FAILURE() << problem.getMessage().str();
    return written;
  }
  // The filler is not zero, so a padding byte written as zero differs from a byte that was left
  // alone.
  written.bytes.assign(room, 0xEE);
  const llvm::Constant& value = *module->getGlobalVariable("value")->getInitializer();
  written.size =
      clcc_constant_to_bytes(module->getDataLayout(), value, written.bytes, written.relocations, 0, false, true);
  return written;
}

// Goes through memcpy because `at` need not be aligned for T. The caller keeps at + sizeof(T)
// within the bytes.
template <typename T>
T read(const Written& written, size_t at) {
  T value;
  std::memcpy(&value, written.bytes.data() + at, sizeof value);
  return value;
}

TEST(ConstantBytesTest, StructsAndThreeElementVectorsKeepTheirPadding) {
  struct Host {
    char tag;
    int number;
    short small;
  };
  Written record = bytes_of("@value = global { i8, i32, i16 } { i8 -3, i32 -70000, i16 12 }");
  // The i32 is aligned to 4, so the members sit at 0, 4 and 8, and the size is rounded up to 12.
  EXPECT_EQ(record.size, sizeof(Host));
  EXPECT_EQ(read<int8_t>(record, offsetof(Host, tag)), -3);
  EXPECT_EQ(read<int32_t>(record, offsetof(Host, number)), -70000);
  EXPECT_EQ(read<int16_t>(record, offsetof(Host, small)), 12);
  EXPECT_EQ(read<uint8_t>(record, 1), 0);  // Padding is zero.

  // A float3 takes the room of four floats, in an array too.
  Written vectors = bytes_of(
      "@value = global [2 x <3 x float>] [<3 x float> <float 1.0, float 2.0, float 3.0>, "
      "<3 x float> <float 4.0, float 5.0, float 6.0>]");
  EXPECT_EQ(vectors.size, 32u);
  EXPECT_EQ(read<float>(vectors, 16), 4.0f);
  EXPECT_EQ(read<float>(vectors, 24), 6.0f);
  EXPECT_EQ(read<uint32_t>(vectors, 12), 0u);
  EXPECT_EQ(read<uint8_t>(vectors, 32), 0xEE);  // Nothing past the value.
}

TEST(ConstantBytesTest, PointersKeepTheirOffsetAndAskForRelocation) {
  Written pointers = bytes_of(R"(
@data = global [8 x i32] zeroinitializer
@value = global { i32 addrspace(1)*, i32 addrspace(1)*, i8 addrspace(1)* } {
  i32 addrspace(1)* getelementptr ([8 x i32], [8 x i32] addrspace(1)* addrspacecast ([8 x i32]* @data to [8 x i32] addrspace(1)*), i64 0, i64 3),
  i32 addrspace(1)* null,
  i8 addrspace(1)* getelementptr (i8, i8 addrspace(1)* bitcast ([8 x i32] addrspace(1)* addrspacecast ([8 x i32]* @data to [8 x i32] addrspace(1)*) to i8 addrspace(1)*), i64 -4) }
)");
  EXPECT_EQ(pointers.size, 24u);
  // Element 3 of an i32 array lies 3 * 4 = 12 bytes in. The null pointer is written as zero and
  // asks for no relocation, so the list holds just the byte offsets 0 and 16.
  EXPECT_EQ(read<uint64_t>(pointers, 0), 12u);
  EXPECT_EQ(read<uint64_t>(pointers, 8), 0u);
  EXPECT_EQ(read<int64_t>(pointers, 16), -4);
  EXPECT_EQ(pointers.relocations, (std::vector<uint32_t>{0, 16}));
}

TEST(ConstantBytesTest, WritesNothingPastTheBuffer) {
  Written cut = bytes_of("@value = global [4 x i64] [i64 1, i64 2, i64 3, i64 4]", 12);
  // The returned size is what the whole value needs, 4 * 8 = 32, although the buffer has room for
  // 12 bytes.
  EXPECT_EQ(cut.size, 32u);
  EXPECT_EQ(cut.bytes.size(), 12u);
  EXPECT_EQ(read<uint64_t>(cut, 0), 1u);
}

TEST(ConstantBytesTest, InitialValuesOfSymbolsKeepTheirLastBytes) {
  QuorContext context;
  llvm::SMDiagnostic problem;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(
      "target datalayout = \"" + std::string(kGpuLayout) +
          "\"\n"
          "@data = global i32 0\n@value = global { [3 x i16], i32 addrspace(1)* } { [3 x i16] [i16 1, i16 2, i16 3], "
          "i32 addrspace(1)* addrspacecast (i32* @data to i32 addrspace(1)*) }\n",
      problem, context);
  ASSERT_TRUE(module) << problem.getMessage().str();
  llvm::GlobalVariable* value = module->getGlobalVariable("value");
  SymbolRef symbol(clcc_add_symbol("value", value->getValueType(), *module, value->getInitializer()));
  ASSERT_TRUE(symbol->sini);
  // Three i16 take 6 bytes and the pointer is aligned to 8, so the value ends at 16 bytes, or 4
  // words. The first word holds 1 in its low half and 2 in its high half; 3 shares the second with
  // two bytes of zero padding.
  ASSERT_EQ(symbol->sini->count, 4u);
  EXPECT_EQ(symbol->sini->values[0], 0x00020001u);
  EXPECT_EQ(symbol->sini->values[1], 0x00000003u);
  ASSERT_EQ(symbol->nof_relo, 1u);
  EXPECT_EQ(symbol->relo[0].offset, 8u);
  EXPECT_EQ(static_cast<uint32_t>(symbol->relo[0].kind), 13u);  // A pointer of an initial value.

  // Six bytes take two words, not one.
  llvm::Constant* halves = llvm::ConstantDataArray::get(context, llvm::ArrayRef<uint16_t>{7, 8, 9});
  SymbolRef short_array(clcc_add_symbol("halves", halves->getType(), *module, halves));
  ASSERT_EQ(short_array->sini->count, 2u);
  EXPECT_EQ(short_array->sini->values[1], 9u);
}

}  // namespace
}  // namespace quor
