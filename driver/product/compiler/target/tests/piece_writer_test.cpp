/*
 * Encodes small clauses, lays them end to end in byte buffers and checks how the piece writer
 * finds and links them. One test asks for the bounds of the last clause in front of zero padding;
 * the other appends pieces to a single output buffer and reads the clause headers back from it.
 * Both build their input with clauseMoving, and the header helpers read or patch the upper half of
 * a clause's first quadword.
 */
#include "compiler/target/emission/piece_writer.h"

#include <gmock/gmock.h>

#include "gpu/isa/clause_header.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/encoding/clause_layout.h"

namespace llvm::Vestrel {
namespace {

using namespace quor::gpu::isa;

// A clause of one tuple that moves `source` into a register, with the message type of a varying load so that it shows
// in the next header.
std::vector<uint8_t> clauseMoving(Operand source, unsigned extraTuples = 0) {
  VestrelClause clause = clauseOfInstruction({Opcode::MOV_I32, Operand::reg(0), {source}}, kDefaultFeatures);
  // The extra tuples hold only no-ops, so they change the clause's size and shape but not what it
  // computes.
  for (unsigned i = 0; i < extraTuples; ++i) clause.tuples.push_back(initTupleNops(false));
  clause.header.set(ClauseHeader::kFlow, ShaderFlow::End);
  EncodedClause encoded = encodeClause(clause, kDefaultFeatures);
  EXPECT_EQ(encoded.error, "");
  return encoded.bytes;
}

// Reads bytes offset + 8 to offset + 15, so at least 16 bytes must follow the offset.
// kHeaderPosition counts from bit 0 of the quadword, hence the 64 taken off for the upper half;
// memcpy avoids an unaligned load.
ClauseHeader headerAt(const std::vector<uint8_t>& code, size_t offset) {
  uint64_t high;
  std::memcpy(&high, &code[offset + sizeof high], sizeof high);
  return ClauseHeader::from_bits(high >> (kHeaderPosition - 64) & ((uint64_t{1} << ClauseHeader::kWidth) - 1));
}

// Patches the clause at offset 0 only, and puts back the bits around the header as they were.
void setMessageType(std::vector<uint8_t>& code, MessageType type) {
  uint64_t high;
  std::memcpy(&high, &code[sizeof high], sizeof high);
  const ClauseHeader header = headerAt(code, 0);
  const uint64_t mask = ((uint64_t{1} << ClauseHeader::kWidth) - 1) << (kHeaderPosition - 64);
  high = (high & ~mask) | header.with(ClauseHeader::kMessageType, type).bits << (kHeaderPosition - 64);
  std::memcpy(&code[sizeof high], &high, sizeof high);
}

TEST(VestrelPieceWriter, FindsTheLastClauseOfEveryShape) {
  const std::vector<uint8_t> padding(kQuadwordBytes * 2, 0);
  const struct {
    const char* shape;
    std::vector<uint8_t> last;
  } cases[] = {
      {"one tuple, no constant", clauseMoving(Operand::reg(1))},
      {"one tuple with a constant", clauseMoving(Operand::constant(0x12345678))},
      {"three tuples", clauseMoving(Operand::reg(1), 2)},
  };
  // The output may be null here because nothing is appended.
  VestrelPieceWriter writer(nullptr);
  for (const auto& [shape, last] : cases) {
    // A longer clause with a constant comes first, so the search has to step over it to reach the
    // last one.
    std::vector<uint8_t> code = clauseMoving(Operand::constant(0xABCDEF01), 3);
    const uint32_t start = code.size();
    code.insert(code.end(), last.begin(), last.end());
    const uint32_t end = code.size();
    code.insert(code.end(), padding.begin(), padding.end());
    const PieceBounds bounds = writer.findLastClause(code);
    EXPECT_EQ(bounds.End, end) << shape;
    EXPECT_EQ(bounds.LastStart, start) << shape;
  }
}

TEST(VestrelPieceWriter, ChainsEachPieceToTheNextAcrossEmptyClauses) {
  std::vector<uint8_t> first = clauseMoving(Operand::reg(1)), second = clauseMoving(Operand::constant(7)),
                       third = clauseMoving(Operand::reg(2), 2);
  setMessageType(second, MessageType::Varying);
  setMessageType(third, MessageType::Texture);
  // The 0xEE fill shows that the zeros of the empty clause are really written.
  std::vector<uint8_t> output(first.size() + second.size() + third.size() + kPrefetchPaddingBytes, 0xEE);
  VestrelPieceWriter writer(output.data());

  writer.appendPiece({first.data(), uint32_t(first.size()), 0});
  // This has to be compared before the next append, which rewrites this clause's header.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), output.begin())) << "the first piece is copied unchanged";
  // A piece of no bytes must neither move the cursor nor break the link from the first piece to
  // the second.
  writer.appendPiece({nullptr, 0, 0});
  writer.appendPiece({second.data(), uint32_t(second.size()), 0});
  writer.appendEmptyClause();
  const size_t thirdAt = writer.cursor() - output.data();
  writer.appendPiece({third.data(), uint32_t(third.size()), 0});
  EXPECT_EQ(writer.cursor(), output.data() + output.size());

  const struct {
    size_t header;
    MessageType next;
  } chained[] = {{0, MessageType::Varying}, {first.size(), MessageType::Texture}};
  // The second piece links to the third's type, Texture, although the empty clause lies between
  // them.
  for (const auto& [offset, next] : chained) {
    const ClauseHeader header = headerAt(output, offset);
    EXPECT_EQ(header.get(ClauseHeader::kFlow), ShaderFlow::Next) << offset;
    EXPECT_EQ(header.get(ClauseHeader::kNextMessageType), next) << offset;
  }
  EXPECT_TRUE(headerAt(output, thirdAt - kPrefetchPaddingBytes).bits == 0) << "the empty clause is zeros";
  EXPECT_TRUE(headerAt(output, thirdAt).ends()) << "the last piece is left as it was";

  // Only the three bytes that carry the flow and the next message type change.
  std::vector<uint8_t> before(output.begin(), output.begin() + first.size());
  for (size_t byte = 0; byte < first.size(); ++byte) {
    if (byte == 11 || byte == 12 || byte == 15) continue;
    EXPECT_EQ(before[byte], first[byte]) << byte;
  }
}

}  // namespace
}  // namespace llvm::Vestrel
