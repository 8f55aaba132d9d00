/*
 * Drives the QBS2 ELF streamer end to end: the fixture builds it over an in-memory buffer, and the
 * test emits two code records that hold clauses, labels and raw data. Finishing the stream fills
 * in the code pointers and sizes handed over at the start of each record. The test then decodes
 * the clauses to check the distances in them, and looks for the separately serialized container
 * inside the ELF bytes.
 */
#include "compiler/target/mc/qbs2_elf_streamer.h"

#include <gmock/gmock.h>
#include <llvm/BinaryFormat/ELF.h>
#include <llvm/MC/MCELFObjectWriter.h>
#include <llvm/MC/MCObjectFileInfo.h>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/mc/code_emitter.h"
#include "compiler/target/tests/mc_components.h"
#include "gpu/isa/decoder.h"
#include "qbs2/qbs2.h"

namespace llvm {
namespace {

namespace ISA = quor::gpu::isa;

// Every fixup of this path is resolved by the streamer, so the ELF writer is never asked for a relocation.
class NoRelocations final : public MCELFObjectTargetWriter {
 public:
  NoRelocations() : MCELFObjectTargetWriter(true, ELF::ELFOSABI_NONE, ELF::EM_NONE, false) {}
  unsigned getRelocType(MCContext&, const MCValue&, const MCFixup&, bool) const override {
    report_fatal_error("no relocation expected");
  }
};

class QBS2ELFStreamerTest : public testing::Test {
 protected:
  QBS2ELFStreamerTest() {
    FileInfo.initMCObjectFileInfo(*MC.Context, false);
    // The context must know the object file info before initSections runs, since the standard
    // sections are looked up through it.
    MC.Context->setObjectFileInfo(&FileInfo);
    MCStreamer* Made = MC.TheTarget.createMCObjectStreamer(
        MC.TT, *MC.Context, MC.makeBackend(), createELFObjectWriter(std::make_unique<NoRelocations>(), Out, true),
        MC.makeEmitter(), *MC.Subtarget, false, false, false);
    Streamer.reset(static_cast<QBS2ELFStreamer*>(Made));
    Streamer->initSections(false, *MC.Subtarget);
  }

  // One clause of 32 bytes that takes the distance to `Name`.
  void addMoveOfAddress(StringRef Name) {
    ISA::Features Features = Vestrel::collectIsaFeatures(*MC.Subtarget);
    // UniqueVector gives a repeated name its earlier number, so both uses of "later" share one
    // operand value, and Names turns it back into the symbol.
    ISA::VestrelClause Clause = ISA::clauseOfInstruction(
        {ISA::Opcode::MOV_I32, ISA::Operand::reg(0), {ISA::Operand::address(Names.insert(Name.str()))}}, Features);
    Streamer->emitInstruction(VestrelClauseInst(Clause, Names), *MC.Subtarget);
  }

  Vestrel::TargetMCComponents MC{"vestrel-unknown-linux"};
  MCObjectFileInfo FileInfo;
  // Out writes into Bytes and Streamer writes into Out, so this order of declaration lets the
  // streamer be destroyed first.
  SmallString<0> Bytes;
  raw_svector_ostream Out{Bytes};
  std::unique_ptr<QBS2ELFStreamer> Streamer;
  UniqueVector<std::string> Names;
};

TEST_F(QBS2ELFStreamerTest, EachRecordIsResolvedOnItsOwnAndTheContainerIsTheTextSection) {
  uint8_t* FirstCode = nullptr;
  uint8_t* SecondCode = nullptr;
  uint32_t FirstSize = 0, SecondSize = 0;
  Streamer->beginCodeRecord(&FirstCode, &FirstSize);
  addMoveOfAddress("later");
  addMoveOfAddress("later");
  // Both clauses refer forward to this label at offset 64, so their distances are 64 - 0 = 64 and
  // 64 - 32 = 32.
  Streamer->emitLabel(MC.Context->getOrCreateSymbol("later"));
  Streamer->emitBytes("ab");
  Streamer->beginCodeRecord(&SecondCode, &SecondSize);
  Streamer->emitLabel(MC.Context->getOrCreateSymbol("top"));
  addMoveOfAddress("top");
  Streamer->emitZeros(16);

  quor::cmpbe_chunk_CFRA Stage{};
  quor::cmpbe_chunk_QBS2 Root{};
  // Root points to Stage, and the streamer is given Root by address, so both stay alive past
  // Finish.
  Root.cfra = &Stage;
  Streamer->setRootChunk(&Root);
  Streamer->Finish();

  // Two instructions since the start leave five units of padding; a fill last leaves all seven.
  EXPECT_EQ(FirstSize, 64u + 2 + 5 * 16);
  EXPECT_EQ(SecondSize, 32u + 16 + 7 * 16);
  auto distanceAt = [](const uint8_t* Code, size_t Offset) {
    // The move sits in the FMA slot of the clause's first tuple, and its only source carries the
    // distance.
    return ISA::decodeClause(std::span(Code + Offset, 32)).clause.tuples[0][ISA::Pipe::Fma].sources[0].value;
  };
  EXPECT_EQ(distanceAt(FirstCode, 0), 64);
  EXPECT_EQ(distanceAt(FirstCode, 32), 32);
  EXPECT_EQ(distanceAt(SecondCode, 0), 0);
  EXPECT_EQ(FirstCode[64], 'a');

  std::vector<uint8_t> Container;
  ASSERT_EQ(quor::cmpbe_qbs2_write(Container, Root), quor::Result::Ok);
  ASSERT_TRUE(
      StringRef(Bytes).startswith("\x7f"
                                  "ELF"));
  EXPECT_NE(StringRef(Bytes).find(toStringRef(Container)), StringRef::npos);
}

}  // namespace
}  // namespace llvm
