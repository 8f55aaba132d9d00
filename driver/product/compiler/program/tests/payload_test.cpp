/*
 * Checks that the payloads attached to a module, its functions and its symbols survive being
 * written as text and bitcode, and that copies of them are deep. The fixture builds a small module
 * with a payload of each of these sorts, which the bitcode and clone tests then read back. The
 * copy tests work on entry binaries instead: SchemaFill fills one from the container's layout, and
 * collectPointers walks the same layout to list what it points to, so original and copy can be
 * compared address by address. The remaining tests cover the hardware version, the memory pool
 * that holds the records, and the parser's defaults and refusals.
 */
#include <gtest/gtest.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <set>

#include "compiler/program/intrinsics.h"
#include "compiler/program/payload_text.h"
#include "compiler/program/symbols.h"

using namespace llvm;

namespace quor {
namespace {

using qbs2::Chunk;

class Payloads : public testing::Test {
 protected:
  // The values set here are the ones the tests expect back, such as 48 for max_prealloc_addr;
  // change them in both places.
  Payloads() {
    LinearMemoryPool& pool = context.getMemoryPool();
    QuorModulePayload& root = createModulePayload(module);
    root.cfra = pool.create<cmpbe_chunk_CFRA>();
    root.cfra->cmmn.vela.lang = cmpbe_chunk_VELA_lang::Spirv;
    getOrCreateModuleData(module).max_prealloc_addr = 48;

    cmpbe_chunk_TYPE type = makeArrayType(pool, makeWordVectorType(pool, cmpbe_chunk_TPGE_scalar_type::Uint, 4), 3);
    // The name holds a colon, a space and quotes, which mean something in YAML, so it comes back
    // intact only if the text form quotes it properly.
    SymbolRef symbol = QuorSymbolBuilder::begin(module)
                           .setName("a: 'b'")
                           .setBlock(&type)
                           .setAddressSpace(AddressSpace::Uniform)
                           .current();
    symbol->flags = SymbolFlag::Active | SymbolFlag::Captured;

    // The call names the symbol through a metadata operand, so the symbol can be reached both from
    // the module's list and from the code. After a round trip both ways must still lead to one
    // node.
    IRBuilder<> builder(BasicBlock::Create(context, "", &main));
    createIntrinsic(builder, VestrelIntrinsic::UniformBlockOf, symbol.asValue());
    builder.CreateRetVoid();
    QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(main);
    payload.setTvarList("0$128");
    // The targets 0 and 2 leave a gap on purpose: rt_index must hold the number of the target, not
    // its position in the list, so entry 1 reads 2.
    payload.setRenderTargetOutputs({{0, cmpbe_chunk_TPGE_scalar_type::Int}, {2, cmpbe_chunk_TPGE_scalar_type::Float}},
                                   false);
  }

  // The context comes first because the module lives in it and must be destroyed before it.
  QuorContext context;
  Module module{"test", context};
  Function& main =
      *Function::Create(FunctionType::get(Type::getVoidTy(context), false), Function::ExternalLinkage, "main", module);
};

TEST_F(Payloads, SurviveBitcode) {
  // Rendered before embedPayloads, which takes the handles away: afterwards `module` has no
  // payloads to render, and the rest of the test looks at the copy only.
  std::string symbolText = renderSymbolPayload(getSymbols(module).front().node());
  SmallString<0> bitcode;
  raw_svector_ostream stream(bitcode);
  embedPayloads(module);
  WriteBitcodeToFile(module, stream);

  // A second context shares no records with the first, so whatever is found in the copy must have
  // travelled through the bitcode.
  QuorContext other;
  std::unique_ptr<Module> copy = cantFail(parseBitcodeFile({bitcode, "bitcode"}, other));
  // An llvm::Error has to be consumed; toString does so and gives an empty string for success. The
  // test stops here on failure because the lines below dereference the restored payloads.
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
  // SymbolRef compares node and record, so equality means the very same symbol and not just one of
  // the same name. Being an assertion, it also stops the test before a mismatched symbol is used.
  ASSERT_EQ(symbol, findSymbol(*copy, "a: 'b'"));
  EXPECT_EQ(symbol->flags, SymbolFlag::Active | SymbolFlag::Captured);
  EXPECT_EQ(getSymbolArraySize(symbol), 3u);
  EXPECT_EQ(renderSymbolPayload(symbol.node()), symbolText);
}

TEST_F(Payloads, OfACloneAreItsOwn) {
  ValueToValueMapTy map;
  Function& clone = *CloneFunction(&main, map);
  copyFunctionPayload(main, clone);
  // Both writes go to the clone: one replaces its variant list, the other changes an array element
  // in place. The second would show through in `main` if the copy had shared the array beneath
  // spdf.
  getOrCreateFunctionPayload(clone).setTargetVariantFlags({256});
  getFunctionPayload(clone)->bfre->spdf->rt_index[0] = 5;
  EXPECT_EQ(targetVariantFlags(main).size(), 2u);
  EXPECT_EQ(getFunctionPayload(main)->bfre->spdf->rt_index[0], 0);
}

// Every string, array and record of an entry binary, each with a distinct value.
cmpbe_chunk_EBIN makeFullEntryBinary(LinearMemoryPool& pool) {
  // The arrays are static because the returned binary points into them and the pool does not own
  // them. Their lengths are repeated by hand in the count fields below, so an added element needs
  // its count raised too.
  static u8 code[] = {1, 2, 3, 4, 5, 6, 7};
  static u8 debug[] = {9, 8, 7, 6, 5};
  static cmpbe_chunk_RLOC locations[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  static cmpbe_chunk_EPTA pairs[] = {{cmpbe_chunk_STRI::of("lhs"), 16, cmpbe_chunk_STRI::of("right"), 32}};
  static cmpbe_chunk_RELO relocations[] = {{40, cmpbe_chunk_RELO_kind::Address32, 1},
                                           {48, cmpbe_chunk_RELO_kind::Address64, 2}};
  static u8 targets[] = {0, 3};
  static cmpbe_chunk_TPGE_scalar_size sizes[] = {cmpbe_chunk_TPGE_scalar_size::Bits16,
                                                 cmpbe_chunk_TPGE_scalar_size::Bits32};
  static cmpbe_chunk_TPGE_scalar_type types[] = {cmpbe_chunk_TPGE_scalar_type::Int,
                                                 cmpbe_chunk_TPGE_scalar_type::Float};
  static u32 returns[] = {64, 96};
  static cmpbe_chunk_FSHA_variant variants[] = {128, 256};
  // The empty label is here for the padding test, which expects even a string of size 0 to be
  // followed by four zero bytes.
  static cmpbe_chunk_STRI labels[] = {cmpbe_chunk_STRI::of("ret0"), cmpbe_chunk_STRI::of("")};

  cmpbe_chunk_EBIN binary{};
  binary.rt_num = 2;
  binary.aux_idx = 1;
  binary.nof_rloc = 2;
  binary.rloc = locations;
  binary.nof_epta = 1;
  binary.epta = pairs;
  binary.data_section_offset = 6;
  binary.fsha.tls_size = 80;
  binary.entrypoint_name = pool.create(cmpbe_chunk_STRI::of("main_"));
  binary.dbug = pool.create(cmpbe_chunk_DBUG{sizeof debug, debug});
  binary.grel = pool.create(cmpbe_chunk_GREL{2, relocations});
  binary.bfre =
      pool.create(cmpbe_chunk_BFRE{.allow_forward_pixel_kill = 1,
                                   .spdf = pool.create(cmpbe_chunk_SPDf{7, 2, targets, sizes, types, returns}),
                                   .pdsc = pool.create(cmpbe_chunk_PDSC{3, 4, 1})});
  binary.vlkn = pool.create(cmpbe_chunk_VLKN{5});
  binary.objc = {sizeof code, code};
  binary.fnmd = pool.create(cmpbe_chunk_FNMD{.feature_set = 0x40000000,
                                             .nof_tvar = 2,
                                             .tvar = variants,
                                             .is_vertex_piece = 1,
                                             .pilot_name = cmpbe_chunk_STRI::of("pilot"),
                                             .late_codegen = cmpbe_chunk_STRI::of("late"),
                                             .nof_rt = 2,
                                             .ret_labels = labels});
  return binary;
}

using qbs2::ChunkForm;
using qbs2::ChunkSchema;
using qbs2::Field;
using qbs2::FieldKind;

// Sets every field of a record tree from the container's layout, so that a field the copy forgets cannot hide: numbers
// count up, arrays hold two elements, every optional record is there, and of a union only `alternative` is set.
class SchemaFill {
 public:
  // `alternative` names the one union member to set. The others stay null, provided the record
  // handed to `fill` was zeroed, as pool memory is.
  SchemaFill(LinearMemoryPool& pool, Chunk alternative) : pool_(pool), alternative_(alternative) {}

  void fill(const ChunkSchema& schema, void* record) {
    // Forms other than Record hold plain bytes. The running number makes each text differ from the
    // others, so strings that a copy mixed up would render differently.
    if (schema.form != ChunkForm::Record) {
      cmpbe_chunk_STRI text = pool_.copyString("text" + std::to_string(next_++));
      return qbs2::set_bytes(record, {text.data, text.size});
    }
    for (const Field& field : schema.fields) {
      // Counts are set to a fixed 2 rather than to the running number. An array further down is
      // sized by reading its count back from the record, so the layout must list a count before
      // the arrays that use it.
      if (field.kind == FieldKind::Count)
        field.set_number(record, kElements);
      else if (field.is_number())
        field.set_number(record, nextValue(field));
      else if (field.kind == FieldKind::Embedded)
        fill(field.child(), field.target(record));
      else if (field.is_array())
        fillTargets(field, record, field.count(record));
      else if (field.kind != FieldKind::Reserved &&
               (field.kind != FieldKind::Alternative || field.chunk == alternative_))
        fillTargets(field, record, 1);
    }
  }

 private:
  static constexpr u32 kElements = 2;

  u32 nextValue(const Field& field) {
    ++next_;
    // A field with a limit wraps to stay valid: with a maximum of 3, the running number 6 gives 6
    // % 4 = 2. Such a field can therefore come out as zero, while one without a limit starts from
    // 1.
    return field.limit ? next_ % (field.limit->maximum + 1) : next_;
  }

  void fillTargets(const Field& field, void* record, u32 count) {
    // The elements lie side by side in one allocation, element i at i * element_size(). The target
    // is stored in the record first because the loop reaches the elements through it.
    field.set_target(record, pool_.allocate(count * field.element_size()));
    for (u32 i = 0; i < count; ++i) {
      if (field.kind == FieldKind::Scalars)
        field.set_element(record, i, nextValue(field));
      else
        fill(field.child(), field.target(record) + i * field.element_size());
    }
  }

  LinearMemoryPool& pool_;
  Chunk alternative_;
  u32 next_ = 0;
};

// The addresses of every string, array and record below `record`, found through the container's layout.
void collectPointers(const ChunkSchema& schema, const void* record, std::vector<const void*>& pointers) {
  if (schema.form != ChunkForm::Record) {
    // Empty strings and blobs may have no data; a null is left out, since two of them would look
    // like a shared address.
    if (const u8* bytes = qbs2::bytes_of(record).data()) pointers.push_back(bytes);
    return;
  }
  for (const Field& field : schema.fields) {
    if (field.is_number() || field.kind == FieldKind::Reserved) continue;
    const std::byte* target = field.target(record);
    // An embedded record lies inside its parent and has no allocation of its own, so its address
    // is not listed, but the pointers it holds are.
    if (field.kind == FieldKind::Embedded) {
      collectPointers(field.child(), target, pointers);
      continue;
    }
    if (!target) continue;
    pointers.push_back(target);
    if (field.kind == FieldKind::Scalars) continue;
    // For an array only the start is listed, then each element is searched for further pointers.
    // Scalars were passed over above because they have nothing beneath them.
    u32 count = field.is_array() ? field.count(record) : 1;
    for (u32 i = 0; i < count; ++i) collectPointers(field.child(), target + i * field.element_size(), pointers);
  }
}

std::vector<const void*> pointedTo(const cmpbe_chunk_EBIN& binary) {
  std::vector<const void*> pointers;
  collectPointers(qbs2::schema_of(Chunk::EBIN), &binary, pointers);
  return pointers;
}

// A context made where another stood numbers the kinds of its attachments in its own order, and a function's payload
// is found there as in the one before.
TEST(FunctionPayload, IsFoundInAContextMadeWhereAnotherWas) {
  // Building both contexts in the same storage gives them the same address. A kind number
  // remembered by address alone would then be taken for the new context's and miss the payload.
  alignas(QuorContext) unsigned char storage[sizeof(QuorContext)];
  auto isFound = [&](ArrayRef<StringRef> kindsBefore) {
    auto* context = new (storage) QuorContext;
    // Registering a name first uses up a kind number, so kinds registered later in this context
    // get higher ones than in the run before.
    for (StringRef kind : kindsBefore) context->getMDKindID(kind);
    bool found = false;
    {
      // The inner scope ends the module before the context is destroyed by hand below; `found`
      // stands outside it to outlive both.
      Module module("test", *context);
      Function& function = *Function::Create(FunctionType::get(Type::getVoidTy(*context), false),
                                             Function::ExternalLinkage, "main", module);
      QuorFunctionPayload* payload = &getOrCreateFunctionPayload(function).payload;
      // The first search learns the number of the kind, the second goes by it.
      found = getFunctionPayload(function) == payload && getFunctionPayload(function) == payload;
    }
    context->~QuorContext();
    return found;
  };
  EXPECT_TRUE(isFound({}));
  EXPECT_TRUE(isFound({"other"}));
}

// Each member of the preload union in turn.
TEST(PayloadCopy, AnEntryBinaryIsCopiedWholeAndSharesNothing) {
  for (Chunk stage : {Chunk::SPDb, Chunk::SPDc, Chunk::SPDf, Chunk::SPDv}) {
    SCOPED_TRACE(qbs2::schema_of(stage).name);
    LinearMemoryPool pool;
    auto* source = pool.create<cmpbe_chunk_EBIN>();
    SchemaFill(pool, stage).fill(qbs2::schema_of(Chunk::EBIN), source);
    auto* copy = pool.create<cmpbe_chunk_EBIN>();
    cmpbe_chunk_copy_EBIN(*copy, *source, pool);

    EXPECT_EQ(renderPayload(Chunk::EBIN, copy), renderPayload(Chunk::EBIN, source));
    // The rendered text leaves out code and debug data, so these are compared byte by byte here.
    EXPECT_TRUE(std::ranges::equal(copy->code(), source->code()));
    ASSERT_NE(copy->dbug, nullptr);
    EXPECT_TRUE(std::ranges::equal(std::span(copy->dbug->data, copy->dbug->size),
                                   std::span(source->dbug->data, source->dbug->size)));

    const std::vector<const void*> original = pointedTo(*source);
    const std::vector<const void*> copied = pointedTo(*copy);
    EXPECT_EQ(copied.size(), original.size());
    const std::set<const void*> originalSet(original.begin(), original.end());
    // A set drops duplicates, so equal sizes mean that no two pointers within the copy are the
    // same. The loop after it checks that none of them leads back into the source.
    EXPECT_EQ(std::set<const void*>(copied.begin(), copied.end()).size(), copied.size()) << "the copy shares within";
    for (const void* pointer : copied) EXPECT_FALSE(originalSet.count(pointer)) << pointer;
  }
}

// Copied strings end in zero bytes up to the next multiple of four, one at least; an empty one takes four.
TEST(PayloadCopy, StringsAreTerminatedAndPadded) {
  LinearMemoryPool pool;
  const cmpbe_chunk_EBIN source = makeFullEntryBinary(pool);
  cmpbe_chunk_EBIN copy{};
  cmpbe_chunk_copy_EBIN(copy, source, pool);
  struct Case {
    cmpbe_chunk_STRI string;
    size_t padded;
  };
  // The padded length is (size / 4 + 1) * 4: "main_" with 5 bytes takes 8, "late" with 4 also
  // takes 8 because a terminator must follow, "lhs" with 3 takes 4, and the empty label takes 4.
  const Case cases[] = {{*copy.entrypoint_name, 8},
                        {copy.fnmd->pilot_name, 8},
                        {copy.fnmd->late_codegen, 8},
                        {copy.epta[0].sym_lhs_name, 4},
                        {copy.fnmd->ret_labels[1], 4}};
  for (auto [string, padded] : cases) {
    EXPECT_TRUE(std::all_of(string.data + string.size, string.data + padded, [](u8 byte) { return byte == 0; }))
        << string.view();
  }
}

// What a function without the optional records copies to: nothing that the original lacks.
TEST(PayloadCopy, AbsentRecordsAndEmptyArraysStayAbsent) {
  LinearMemoryPool pool;
  cmpbe_chunk_EBIN source{};
  // Only spdc is set, so the copy must neither invent the other members nor lose this one.
  source.bfre = pool.create(cmpbe_chunk_BFRE{.spdc = pool.create(cmpbe_chunk_SPDc{9})});
  cmpbe_chunk_EBIN copy{};
  cmpbe_chunk_copy_EBIN(copy, source, pool);
  EXPECT_EQ(copy.rloc, nullptr);
  EXPECT_EQ(copy.entrypoint_name, nullptr);
  EXPECT_EQ(copy.dbug, nullptr);
  EXPECT_EQ(copy.grel, nullptr);
  EXPECT_EQ(copy.fnmd, nullptr);
  EXPECT_EQ(copy.objc.data, nullptr);
  ASSERT_NE(copy.bfre, nullptr);
  EXPECT_EQ(copy.bfre->spdf, nullptr);
  ASSERT_NE(copy.bfre->spdc, source.bfre->spdc);
  EXPECT_EQ(copy.bfre->spdc->preload_compute, 9);
}

TEST(HardwareVersion, TakesItsCoreFromTheProductAndItsRevisionFromTheLowBytes) {
  struct Case {
    uint8_t product;
    uint32_t core;
  };
  // The first five products give a core one below their own number. The last four give 27 whatever
  // their number: 16 does not become 15.
  const Case cases[] = {{12, 11}, {19, 18}, {22, 21}, {27, 26}, {30, 29}, {16, 27}, {20, 27}, {28, 27}, {0, 27}};
  for (auto [product, core] : cases) {
    cmpbe_chunk_VEHW record{};
    // The product sits in bits 16 to 23, major in bits 8 to 15 and minor in the low byte: product
    // 12 makes 0x000C0305, read as major 3 and minor 5.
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
    // Record i is filled with i + 1, as the list has not grown yet. The values 1 to 12 are nonzero
    // and distinct, so the second loop, run after the last request, notices any overlap.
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
  // Rounded up to 8 bytes, UINT32_MAX becomes 0x100000000, which a 32-bit size would wrap to 0.
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
  // program itself goes on.
  EXPECT_DEATH(pool.allocate(UINT32_MAX), "out of memory for the program description");
}

TEST(PayloadText, MissingKeysHaveDefaults) {
  LinearMemoryPool pool;
  auto* symbol = static_cast<QuorSymbolPayload*>(
      cantFail(parsePayload(pool, Chunk::SYMB, "{252: u, 260: [{315: 8}, {316: 54}]}")));
  EXPECT_EQ(symbol->flags.bits(), 1u);
  // The count comes from the length of the list in the text. The two entries give different keys,
  // so each leaves a field to its default, and a record that the text does not mention stays null.
  ASSERT_EQ(symbol->nof_relo, 2u);
  EXPECT_EQ(symbol->relo[0].kind, cmpbe_chunk_RELO_kind{2});
  EXPECT_EQ(symbol->relo[1].kind, cmpbe_chunk_RELO_kind::Address64);
  EXPECT_EQ(symbol->symd, nullptr);
}

TEST(PayloadText, IsRefusedWhenMalformed) {
  // In turn: empty text, a list left open, an unknown key, a number one past the 16-bit range, a
  // list where none fits, and for SPDf lists of unequal length or without their companions, which
  // one shared rt_count could not describe.
  const std::pair<Chunk, const char*> cases[] = {
      {Chunk::SYMB, ""},           {Chunk::SYMB, "{252: [u"},
      {Chunk::SYMB, "{999: 1}"},   {Chunk::SYMB, "{256: 65536}"},
      {Chunk::SYMB, "{253: [1]}"}, {Chunk::SPDf, "{364: [0], 365: [154, 154]}"},
      {Chunk::SPDf, "{364: [0]}"}, {Chunk::SPDf, "{367: [0]}"}};
  LinearMemoryPool pool;
  // toString consumes the error; had the text been accepted, it would return an empty string and
  // the check would fail.
  for (auto [kind, text] : cases) EXPECT_NE(toString(parsePayload(pool, kind, text).takeError()), "") << text;
}

}  // namespace
}  // namespace quor
