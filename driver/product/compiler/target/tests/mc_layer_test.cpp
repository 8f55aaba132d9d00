/*
 * Checks the machine-code layer of the Vestrel target without compiling a program: how fixups are
 * written into instruction words, how expressions choose a word and a variant, and how word
 * modifiers and uniform names are recognized. The tests make symbol references in the fixture's
 * context, most of them wrapped in a VestrelMCExpr, and look at what the layer makes of them. For
 * fixups such an expression travels inside an MCFixup to the backend, which asks it for the word
 * to write. Each test gets a new fixture, so symbols and their registration do not carry over from
 * one to another.
 */
#include <gmock/gmock.h>
#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/MCFixupKindInfo.h>
#include <llvm/MC/MCObjectWriter.h>
#include <llvm/MC/MCValue.h>

#include "compiler/target/mc/asm_backend.h"
#include "compiler/target/mc/mc_expr.h"
#include "compiler/target/tests/mc_components.h"
#include "gpu/isa/fixups.h"

namespace llvm {
namespace {

using quor::gpu::isa::FixupKind;
using Word = VestrelMCExpr::WordSelector;
using Variant = VestrelMCExpr::Variant;

// The target's own MC components, as LLVM's registry hands them out.
class MCLayerTest : public testing::Test {
 protected:
  // The assembler gets no backend, emitter or writer of its own. Here it is merely the argument
  // that applyFixup and fixELFSymbolsInTLSFixups ask for, and no object is laid out or written.
  MCLayerTest() {
    Backend = MC.makeBackend();
    Assembler = std::make_unique<MCAssembler>(*MC.Context, nullptr, nullptr, nullptr);
  }

  // The context returns the same symbol for the same name, so a test can fetch a symbol by name
  // and watch what happens to it through an expression.
  const MCExpr* reference(StringRef Name) { return MCSymbolRefExpr::create(Context.getOrCreateSymbol(Name), Context); }

  // The word at 0 of `Bytes` after `Kind` has written `Value` there through `Expr`.
  uint64_t apply(unsigned Kind, uint64_t Value, uint64_t Word = 0, const MCExpr* Expr = nullptr) {
    // The first eight bytes hold the instruction word, and the other eight are filled with 0xee as
    // a guard. A fixup that writes too far changes byte 8, the first one after the word.
    std::array<char, 16> Bytes{};
    std::memcpy(Bytes.data(), &Word, sizeof(Word));
    std::memset(Bytes.data() + sizeof(Word), 0xee, sizeof(Word));
    // Without an expression of its own the fixup refers to a plain symbol, which selects no word.
    MCFixup Fixup = MCFixup::create(0, Expr ? Expr : reference("target"), MCFixupKind(Kind));
    Backend->applyFixup(*Assembler, Fixup, MCValue(), Bytes, Value, false, nullptr);
    EXPECT_EQ(Bytes[8], '\xee') << "kind " << Kind << " wrote past its word";
    std::memcpy(&Word, Bytes.data(), sizeof(Word));
    return Word;
  }

  // Declared first, so that Context can refer into it and so that it is destroyed after the
  // backend and the assembler that were made from it.
  Vestrel::TargetMCComponents MC;
  MCContext& Context = *MC.Context;
  std::unique_ptr<MCAsmBackend> Backend;
  std::unique_ptr<MCAssembler> Assembler;
};

TEST_F(MCLayerTest, EachFixupKindWritesItsFieldAndNothingElse) {
  constexpr unsigned LL28 = unsigned(FixupKind::fixup_R_VESTREL_LL28);
  constexpr unsigned M73 = unsigned(FixupKind::fixup_R_VESTREL_M_7_3);
  constexpr unsigned PcRelativeLL28 = unsigned(FixupKind::fixup_R_VESTREL_PCREL_PCREL_LL28);
  constexpr unsigned PcRelativeLH04 = unsigned(FixupKind::fixup_R_VESTREL_PCREL_LH04);
  constexpr unsigned PcRelativeL04 = unsigned(FixupKind::fixup_R_VESTREL_PCREL_L04);
  constexpr unsigned HH32 = unsigned(FixupKind::fixup_R_VESTREL_HH32);
  // LL28 drops the low four bits of the value and puts the next 28 at bits 8 to 35: 0x70 becomes 7
  // << 8 = 0x700. Writing 0 over all ones clears those bits alone and leaves 0xfffffff0000000ff.
  // The PC-relative LL28 stops at bit 31, and the PC-relative LH04 and L04 leave the word as it
  // was. The data kinds replace as many low bytes as their size.
  struct Case {
    unsigned Kind;
    uint64_t Value, Before, After;
  } Cases[] = {
      {LL28, 0x70, 0, 0x700},
      {LL28, 0xffffffff, 0, 0xfffffff00},
      {M73, 0x50000000, 0, 0x800000000},
      {M73, 0xd0000000, 0, 0},
      {PcRelativeLL28, 0xffffffff, 0, 0xffffff00},
      {PcRelativeLH04, 0xffffffff, 0x1234, 0x1234},
      {PcRelativeL04, ~0ull, 0x1234, 0x1234},
      {LL28, 0, ~0ull, 0xfffffff0000000ff},
      {FK_Data_4, 0x1122334455667788, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaa55667788},
      {FK_Data_2, 0x1122334455667788, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaa7788},
      {FK_Data_8, 0x1122334455667788, 0, 0x1122334455667788},
  };
  for (const Case& Row : Cases) EXPECT_EQ(apply(Row.Kind, Row.Value, Row.Before), Row.After) << "kind " << Row.Kind;

  // The value has 5 in its upper word and 0 in its lower. With an expression that selects the high
  // word the 5 is written; with a plain reference the same kind and value leave zero.
  const MCExpr* High = VestrelMCExpr::create(reference("outside"), Word::High, Variant::Absolute, Context);
  EXPECT_EQ(apply(HH32, 0x500000000, 0, High), 0x500000000u);
  EXPECT_EQ(apply(HH32, 0x500000000, 0), 0u);
  // A PC-relative value carries its word in the variant, and still takes the upper word.
  const MCExpr* HighDistance = VestrelMCExpr::create(reference("table"), Word::High, Variant::PCRelative, Context);
  EXPECT_EQ(apply(unsigned(FixupKind::fixup_R_VESTREL_PCREL_HH32), 0x500000000, 0, HighDistance), 0x500000000u);

  // The capture has to start before the call, since the backend prints its warning while applying.
  // The kind just below the target's first is 127. It still writes the value, over the whole word:
  // none of the ones from before remain.
  testing::internal::CaptureStderr();
  EXPECT_EQ(apply(FirstTargetFixupKind - 1, 0x1234, ~0ull), 0x1234u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: un-handled fiuxup kind: 127\n");
}

TEST_F(MCLayerTest, TheKindTableNamesEveryField) {
  ASSERT_EQ(Backend->getNumFixupKinds(), 58u);
  // A PC-relative kind is listed under the name of its absolute counterpart, and the flag is what
  // tells the two apart.
  const MCFixupKindInfo& Twin = Backend->getFixupKindInfo(MCFixupKind(FixupKind::fixup_R_VESTREL_PCREL_M_7_3));
  EXPECT_STREQ(Twin.Name, "fixup_R_VESTREL_M_7_3");
  EXPECT_EQ(Twin.Flags, unsigned{MCFixupKindInfo::FKF_IsPCRel});
  const MCFixupKindInfo& Byte = Backend->getFixupKindInfo(MCFixupKind(FixupKind::fixup_R_VESTREL_T5_64_RRB));
  EXPECT_EQ(std::make_tuple(Byte.TargetOffset, Byte.TargetSize, Byte.Flags), std::make_tuple(19u, 4u, 0u));
  // The generic kinds are answered through the same call as the target's own.
  EXPECT_STREQ(Backend->getFixupKindInfo(FK_Data_4).Name, "FK_Data_4");
}

TEST_F(MCLayerTest, SymbolSuffixesChooseTheWordAndTheVariant) {
  // The first three fields go into create, the last three are expected back. For a symbol such as
  // table, the high word moves into the variant: .w1 gives PCRelativeHigh with the selector Whole.
  // For a uniform such as u3, it stays in the selector. An explicit Absolute keeps the variant and
  // selector passed in, though the suffixes are still stripped. A suffix that is no word modifier,
  // as in colour.x, remains part of the name.
  struct Case {
    const char* Name;
    Word Selector;
    Variant Kind;
    const char* InnerName;
    Word WantedSelector;
    Variant WantedKind;
  } Cases[] = {
      {"table.w1", Word::Whole, Variant::Unspecified, "table", Word::Whole, Variant::PCRelativeHigh},
      {"u3.w0", Word::Whole, Variant::Unspecified, "u3", Word::Low, Variant::Unspecified},
      {"lane_id", Word::Whole, Variant::Unspecified, "lane_id", Word::Whole, Variant::Unspecified},
      {"table.pcrel", Word::Whole, Variant::Unspecified, "table", Word::Whole, Variant::PCRelative},
      {"table.w0.w1", Word::Whole, Variant::Absolute, "table", Word::Whole, Variant::Absolute},
      {"table", Word::High, Variant::Absolute, "table", Word::High, Variant::Absolute},
      {"table", Word::High, Variant::PCRelative, "table", Word::Whole, Variant::PCRelativeHigh},
      {"colour.x", Word::Whole, Variant::Unspecified, "colour.x", Word::Whole, Variant::PCRelative},
      {"colour.x.w1", Word::Whole, Variant::Unspecified, "colour.x", Word::Whole, Variant::PCRelativeHigh},
  };
  for (const Case& Row : Cases) {
    const VestrelMCExpr* Expr = VestrelMCExpr::create(reference(Row.Name), Row.Selector, Row.Kind, Context);
    EXPECT_EQ(cast<MCSymbolRefExpr>(Expr->getInner())->getSymbol().getName(), Row.InnerName) << Row.Name;
    EXPECT_EQ(Expr->getWordSelector(), Row.WantedSelector) << Row.Name;
    EXPECT_EQ(Expr->getVariant(), Row.WantedKind) << Row.Name;
  }

  // A constant names no symbol, so there is no distance to take and the word and variant stay as
  // given.
  const VestrelMCExpr* Constant =
      VestrelMCExpr::create(MCConstantExpr::create(5, Context), Word::High, Variant::Unspecified, Context);
  EXPECT_EQ(std::make_pair(Constant->getWordSelector(), Constant->getVariant()),
            std::make_pair(Word::High, Variant::Unspecified));
  // A sum that contains such a symbol is treated like the symbol itself, so the high word moves
  // into the variant here too.
  const MCExpr* Sum = MCBinaryExpr::createAdd(reference("table"), MCConstantExpr::create(8, Context), Context);
  const VestrelMCExpr* Distance = VestrelMCExpr::create(Sum, Word::High, Variant::Unspecified, Context);
  EXPECT_EQ(std::make_pair(Distance->getWordSelector(), Distance->getVariant()),
            std::make_pair(Word::Whole, Variant::PCRelativeHigh));
  // The selector alone reads Whole here, so code that needs to know about the high word has to ask
  // selectsHighWord, which also looks at the variant.
  EXPECT_TRUE(Distance->selectsHighWord());
}

// The expression shows and registers what it wraps, and nothing of its own.
TEST_F(MCLayerTest, TheWrappedExpressionIsPrintedAndItsSymbolsRegistered) {
  std::string Text;
  raw_string_ostream OS(Text);
  VestrelMCExpr::create(MCConstantExpr::create(5, Context), Word::High, Variant::Unspecified, Context)
      ->print(OS, nullptr);
  EXPECT_EQ(OS.str(), "5");

  MCSymbol& Left = *Context.getOrCreateSymbol("left");
  MCSymbol& Right = *Context.getOrCreateSymbol("right");
  MCSymbol& Nested = *Context.getOrCreateSymbol("nested");
  // The walk goes through sums and negations and so reaches left and right, but it does not enter
  // another VestrelMCExpr, which leaves nested unregistered.
  const MCExpr* Inner = VestrelMCExpr::create(reference("nested"), Word::Whole, Variant::Absolute, Context);
  const MCExpr* Sum = MCBinaryExpr::createAdd(
      reference("left"), MCUnaryExpr::createMinus(MCBinaryExpr::createAdd(reference("right"), Inner, Context), Context),
      Context);
  VestrelMCExpr::create(Sum, Word::Whole, Variant::Absolute, Context)->fixELFSymbolsInTLSFixups(*Assembler);
  EXPECT_TRUE(Left.isRegistered());
  EXPECT_TRUE(Right.isRegistered());
  EXPECT_FALSE(Nested.isRegistered());
}

TEST_F(MCLayerTest, WordModifiersAreTakenOutOfTheList) {
  using quor::gpu::isa::ModId;
  // The word and pcrel modifiers are mixed in among others to show that those left over keep their
  // order.
  SmallVector<ModId, 4> Modifiers = {ModId::x, ModId::w1, ModId::pcrel, ModId::y};
  Word Selector;
  Variant Kind;
  std::string Error = "stale";
  // False means success. The message left from before is cleared, and .w1 with .pcrel combines
  // into the PC-relative high variant.
  EXPECT_FALSE(Vestrel::parseWordModifiers(false, Modifiers, Selector, Kind, &Error));
  EXPECT_THAT(Modifiers, testing::ElementsAre(ModId::x, ModId::y));
  EXPECT_EQ(std::make_pair(Selector, Kind), std::make_pair(Word::Whole, Variant::PCRelativeHigh));
  EXPECT_EQ(Error, "");

  Modifiers = {ModId::w0, ModId::pcrel};
  // With the first argument true, .w0 stays in the list while .pcrel is still taken out. The error
  // string may be null.
  EXPECT_FALSE(Vestrel::parseWordModifiers(true, Modifiers, Selector, Kind, nullptr));
  EXPECT_THAT(Modifiers, testing::ElementsAre(ModId::w0));

  Modifiers = {ModId::w0, ModId::w1};
  // Two word modifiers contradict each other, so the call returns true with a message, and the
  // selector and variant are set to their neutral values.
  EXPECT_TRUE(Vestrel::parseWordModifiers(false, Modifiers, Selector, Kind, &Error));
  EXPECT_EQ(Error, "Multiple .w0/.w1 modifiers");
  EXPECT_EQ(std::make_pair(Selector, Kind), std::make_pair(Word::Whole, Variant::Unspecified));
}

TEST_F(MCLayerTest, FauNamesAreUniformRegistersAndSpecialValues) {
  // A uniform is u followed by digits alone, so u and u3a are refused. A word suffix does not stop
  // a name from being recognized.
  for (const char* Name : {"u0", "u127.w1", "lane_id", "blend_descriptor_2.w0"}) EXPECT_TRUE(Vestrel::isFAUName(Name));
  for (const char* Name : {"u", "u3a", "v3", "table"}) EXPECT_FALSE(Vestrel::isFAUName(Name)) << Name;
  // The whole tree is searched: a single symbol that is no such name, here table beside u1 and
  // lane_id, is enough to turn the answer.
  const MCExpr* Uniforms = MCBinaryExpr::createAdd(reference("u1"), reference("lane_id"), Context);
  EXPECT_FALSE(Vestrel::refersToNonFAUSymbol(*Uniforms));
  EXPECT_TRUE(Vestrel::refersToNonFAUSymbol(*MCBinaryExpr::createAdd(Uniforms, reference("table"), Context)));
}

}  // namespace
}  // namespace llvm
