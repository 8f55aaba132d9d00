#include <gtest/gtest.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/program/intrinsics.h"
#include "compiler/program/payload_text.h"
#include "compiler/program/symbols.h"

using namespace llvm;

namespace quor {
namespace {

using qbs2::Chunk;

class Payloads : public testing::Test {
 protected:
  Payloads() {
    LinearMemoryPool& pool = context.getMemoryPool();
    QuorModulePayload& root = createModulePayload(module);
    root.cfra = pool.create<cmpbe_chunk_CFRA>();
    root.cfra->cmmn.vela.lang = cmpbe_chunk_VELA_lang::Spirv;
    getOrCreateModuleData(module).max_prealloc_addr = 48;

    cmpbe_chunk_TYPE type = makeArrayType(pool, makeWordVectorType(pool, cmpbe_chunk_TPGE_scalar_type::Uint, 4), 3);
    SymbolRef symbol = QuorSymbolBuilder::begin(module)
                           .setName("a: 'b'")
                           .setBlock(&type)
                           .setAddressSpace(AddressSpace::Uniform)
                           .current();
    symbol->flags = SymbolFlag::Active | SymbolFlag::Captured;

    IRBuilder<> builder(BasicBlock::Create(context, "", &main));
    createIntrinsic(builder, VestrelIntrinsic::UniformBlockOf, symbol.asValue());
    builder.CreateRetVoid();
    QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(main);
    payload.setTvarList("0$128");
    payload.setRenderTargetOutputs({{0, cmpbe_chunk_TPGE_scalar_type::Int}, {2, cmpbe_chunk_TPGE_scalar_type::Float}},
                                   false);
  }

  QuorContext context;
  Module module{"test", context};
  Function& main =
      *Function::Create(FunctionType::get(Type::getVoidTy(context), false), Function::ExternalLinkage, "main", module);
};

TEST_F(Payloads, SurviveBitcode) {
  std::string symbolText = renderSymbolPayload(getSymbols(module).front().node());
  SmallString<0> bitcode;
  raw_svector_ostream stream(bitcode);
  embedPayloads(module);
  WriteBitcodeToFile(module, stream);

  QuorContext other;
  std::unique_ptr<Module> copy = cantFail(parseBitcodeFile({bitcode, "bitcode"}, other));
  ASSERT_EQ(toString(restorePayloads(*copy)), "");
  EXPECT_FALSE(verifyModule(*copy, &errs()));
  EXPECT_EQ(getStageLanguage(*copy), cmpbe_chunk_VELA_lang::Spirv);
  EXPECT_EQ(getModuleData(*copy).max_prealloc_addr, 48u);

  Function& function = *copy->getFunction("main");
  EXPECT_EQ(targetVariantFlags(function), makeArrayRef<uint32_t>({0, 128}));
  const cmpbe_chunk_SPDf& preload = *getFunctionPayload(function)->bfre->spdf;
  ASSERT_EQ(preload.rt_count, 2u);
  EXPECT_EQ(preload.rt_index[1], 2);
  EXPECT_EQ(preload.type[0], cmpbe_chunk_TPGE_scalar_type::Int);

  SymbolRef symbol = getSymbolOperand(*collectIntrinsicCalls(function, VestrelIntrinsic::UniformBlockOf).front());
  ASSERT_EQ(symbol, findSymbol(*copy, "a: 'b'"));
  EXPECT_EQ(symbol->flags, SymbolFlag::Active | SymbolFlag::Captured);
  EXPECT_EQ(getSymbolArraySize(symbol), 3u);
  EXPECT_EQ(renderSymbolPayload(symbol.node()), symbolText);
}

TEST_F(Payloads, OfACloneAreItsOwn) {
  ValueToValueMapTy map;
  Function& clone = *CloneFunction(&main, map);
  copyFunctionPayload(main, clone);
  getOrCreateFunctionPayload(clone).setTargetVariantFlags({256});
  getFunctionPayload(clone)->bfre->spdf->rt_index[0] = 5;
  EXPECT_EQ(targetVariantFlags(main).size(), 2u);
  EXPECT_EQ(getFunctionPayload(main)->bfre->spdf->rt_index[0], 0);
}

TEST(HardwareVersion, TakesItsCoreFromTheProductAndItsRevisionFromTheLowBytes) {
  struct Case {
    uint8_t product;
    uint32_t core;
  };
  const Case cases[] = {{12, 11}, {19, 18}, {22, 21}, {27, 26}, {30, 29}, {16, 27}, {20, 27}, {28, 27}, {0, 27}};
  for (auto [product, core] : cases) {
    cmpbe_chunk_VEHW record{};
    makeHardwareVersion(record, uint32_t(product) << 16 | 0x0305);
    EXPECT_EQ(uint32_t(record.core), core) << unsigned(product);
    EXPECT_EQ(record.major, 3) << unsigned(product);
    EXPECT_EQ(record.minor, 5) << unsigned(product);
  }
}

// Requests below, at and beyond the size of a block, the larger ones in blocks of their own: each is zero-filled,
// aligned to 8 bytes, and keeps what was written into it while the others are handed out.
TEST(LinearMemoryPool, HandsOutZeroedRecordsThatStayApart) {
  constexpr size_t Sizes[] = {1, 7, 0, 24, 4096, 3, 5000, 100, 4090, 16, 70000, 9};
  LinearMemoryPool pool;
  std::vector<std::pair<unsigned char*, size_t>> records;
  for (size_t size : Sizes) {
    auto* record = static_cast<unsigned char*>(pool.allocate(size));
    ASSERT_NE(record, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(uint64_t), 0u) << size;
    EXPECT_TRUE(std::all_of(record, record + size, [](unsigned char byte) { return byte == 0; })) << size;
    std::memset(record, int(records.size() + 1), size);
    records.emplace_back(record, size);
  }
  for (size_t index = 0; index < records.size(); ++index) {
    auto [record, size] = records[index];
    EXPECT_TRUE(std::all_of(record, record + size, [&](unsigned char byte) { return byte == index + 1; })) << size;
  }
}

// A request of 4 GiB fits no block. The pool never hands out null: it ends the compile as LLVM's allocations do.
TEST(LinearMemoryPool, ARequestThatNoBlockCanHoldEndsTheCompile) {
  LinearMemoryPool pool;
  EXPECT_DEATH(pool.allocate(UINT32_MAX), "out of memory for the program description");
}

TEST(PayloadText, MissingKeysHaveDefaults) {
  LinearMemoryPool pool;
  auto* symbol = static_cast<QuorSymbolPayload*>(
      cantFail(parsePayload(pool, Chunk::SYMB, "{252: u, 260: [{315: 8}, {316: 54}]}")));
  EXPECT_EQ(symbol->flags.bits(), 1u);
  ASSERT_EQ(symbol->nof_relo, 2u);
  EXPECT_EQ(symbol->relo[0].kind, cmpbe_chunk_RELO_kind{2});
  EXPECT_EQ(symbol->relo[1].kind, cmpbe_chunk_RELO_kind::Address64);
  EXPECT_EQ(symbol->symd, nullptr);
}

TEST(PayloadText, IsRefusedWhenMalformed) {
  const std::pair<Chunk, const char*> cases[] = {
      {Chunk::SYMB, ""},           {Chunk::SYMB, "{252: [u"},
      {Chunk::SYMB, "{999: 1}"},   {Chunk::SYMB, "{256: 65536}"},
      {Chunk::SYMB, "{253: [1]}"}, {Chunk::SPDf, "{364: [0], 365: [154, 154]}"},
      {Chunk::SPDf, "{364: [0]}"}, {Chunk::SPDf, "{367: [0]}"}};
  LinearMemoryPool pool;
  for (auto [kind, text] : cases) EXPECT_NE(toString(parsePayload(pool, kind, text).takeError()), "") << text;
}

}  // namespace
}  // namespace quor
