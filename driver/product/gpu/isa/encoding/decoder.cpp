/*
 * Turns the bytes of a clause back into tuples of instructions with full operands. A one-use
 * decoder copies the bytes, counts the tuples from the quadword tags, and then reads the header,
 * the constants, the tuples and the results, stopping at the first error. Constants come before
 * tuples because sources name them by index, and results come last because a tuple's register
 * writes lie in the register block of the next tuple. The walk over a whole program relies on the
 * size that each decoded clause reports.
 */
#include "gpu/isa/decoder.h"

#include <algorithm>

#include "gpu/isa/encoding/instruction_word.h"
#include "gpu/isa/encoding/register_block.h"

namespace quor::gpu::isa {
namespace {

constexpr unsigned kNibbleBits = 4;
constexpr unsigned kSlotBits = 60;
// Two slots fill the rest of a quadword: 8 + 60 + 60 = 128 bits.
constexpr unsigned kFirstSlotPosition = 8;
// The split slot: the top of the quadword before the last, and the top of the last.
constexpr unsigned kSplitLowBits = 15;

struct StoredConstant {
  uint64_t bits;  // Without the lowest four.
  PcRelativeClass relative = PcRelativeClass::None;
};

Operand distance(uint64_t bits, unsigned width, bool high = false) {
  return Operand::address(0, high, sign_extend(bits, width));
}

// Decodes one clause. Each step returns false after it has set the error.
class ClauseDecoder {
 public:
  // Takes no more than the longest clause can hold, since `code` may run on into later clauses.
  // `available_` keeps the number of bytes really given, for the check of the size once that is
  // known.
  explicit ClauseDecoder(std::span<const uint8_t> code) : available_(std::min(code.size(), sizeof bits_.words)) {
    if (available_) std::memcpy(bits_.words.data(), code.data(), available_);
  }

  // The size follows from the tags, so a cut-off clause shows only after decoding; an error found
  // earlier is kept. The result is moved out, so a decoder serves for one call.
  DecodedClause decode() {
    if (decodeAll() && decoded_.size > available_) fail("the clause is cut off");
    return std::move(decoded_);
  }

 private:
  bool fail(std::string message) {
    decoded_.error = std::move(message);
    return false;
  }

  bool decodeAll() {
    decoded_.size = kQuadwordBytes;
    // A zero first quadword is an empty clause: no tuples, no error, and a size of one quadword.
    // The encoder writes a clause without tuples in this form.
    if (bits_.words[0] == 0 && bits_.words[1] == 0) return true;
    count_ = bits_.countTuples();
    if (count_ == 0) return fail("undefined quadword tags");
    clause().header = ClauseHeader::from_bits(bits_.extract(kHeaderPosition, ClauseHeader::kWidth));
    is64_ = clause().header.get(ClauseHeader::kMessageType) == MessageType::Clause64;
    // Sized once, before anything is decoded, because `forwarded` later writes into tuples already
    // filled in.
    clause().tuples.resize(count_);
    if (!decodeConstants()) return false;
    for (unsigned tuple = 0; tuple < count_; ++tuple) {
      if (!decodeTuple(tuple)) return false;
    }
    for (unsigned tuple = 0; tuple < count_; ++tuple) {
      if (!decodeResults(tuple)) return false;
    }
    return checkMessage();
  }

  // The shift leaves the lowest four bits zero; `fauOperand` fills them in from the FAU byte of
  // the tuple that reads the constant.
  uint64_t slotAt(unsigned position) const { return bits_.extract(position, kSlotBits) << kNibbleBits; }

  bool decodeEmbeddedConstant(unsigned quadword) {
    unsigned start = quadword * kQuadwordBits;
    // The low 15 bits end just below this quadword and the other 45 are its top bits. This form
    // carries no class, so the constant is never a distance.
    if (hasSplitConstantSlot(count_)) {
      unsigned highBits = kSlotBits - kSplitLowBits;
      uint64_t low = bits_.extract(start - kSplitLowBits, kSplitLowBits);
      uint64_t high = bits_.extract(start + kQuadwordBits - highBits, highBits);
      constants_.push_back({(low | high << kSplitLowBits) << kNibbleBits});
      return true;
    }
    auto code = std::ranges::find(kEmbeddedClassCodes, kEmbeddedClassCode.decode(bits_.words[2 * quadword + 1]));
    if (code == std::end(kEmbeddedClassCodes)) return fail("undefined class of the embedded constant");
    // The position in the table is the class itself, so the table must keep the order of the
    // enumeration.
    constants_.push_back({slotAt(start + kFirstSlotPosition), PcRelativeClass(code - kEmbeddedClassCodes)});
    return true;
  }

  bool decodeConstantQuadword(unsigned quadword) {
    // The limit is tested first, so that no tag beyond the last quadword is read. The expected tag
    // depends on how many constants came before, so it must be compared before this quadword adds
    // its two.
    if (quadword == maxClauseQuadwords || (bits_.tag(quadword) & ~kLastQuadwordTag) !=
                                              (kConstantQuadwordTag | operandKindCode(quadword, constants_.size()))) {
      return fail("undefined tag of a constant quadword");
    }
    uint64_t first = bits_.words[2 * quadword];
    uint64_t second = bits_.words[2 * quadword + 1];
    // The classes of a pair are told by the difference of two top fields, which wraps: 0 minus 1
    // gives the mask itself.
    unsigned difference = (kFirstTopBits.decode(second) - kSecondTopBits.decode(second)) & kFirstTopBits.max();
    unsigned lowDifference = (kFirstLowTopBits.decode(first) - kSecondLowTopBits.decode(second)) & kFirstTopBits.max();
    auto code = std::ranges::find_if(kPairCodes, [&](const PairCode& row) {
      return row.difference == difference &&
             (row.first != PcRelativeClass::EachWord || row.lowDifference == lowDifference);
    });
    // A plain pair may have no row in the table, so `code` is dereferenced below only when `plain`
    // is false.
    bool plain = isPlainDifference(difference);
    if (!plain && code == std::end(kPairCodes)) return fail("undefined classes of a pair of constants");
    unsigned start = quadword * kQuadwordBits + kFirstSlotPosition;
    constants_.push_back({slotAt(start), plain ? PcRelativeClass::None : code->first});
    constants_.push_back({slotAt(start + kSlotBits), plain ? PcRelativeClass::None : code->second});
    return true;
  }

  // An embedded constant sits in the last quadword that holds tuples and takes index 0; each
  // quadword after it adds two more. The loop ends at the tag marked as last, or fails at the
  // longest clause. If quadword 2 is the last, the size is 3 * 16 = 48 bytes.
  bool decodeConstants() {
    unsigned quadword = tupleQuadwordCount(count_) - 1;
    if (hasEmbeddedConstantSlot(count_) && !decodeEmbeddedConstant(quadword)) return false;
    while (!(bits_.tag(quadword) & kLastQuadwordTag)) {
      if (!decodeConstantQuadword(++quadword)) return false;
    }
    decoded_.size = (quadword + 1) * kQuadwordBytes;
    return true;
  }

  std::optional<Operand> fauOperand(uint8_t fauByte, bool high) const {
    auto slot = FauSlot(fauByte);
    if (slot == FauSlot::Zero) return Operand::constant(0);
    if (isNumberedFAULocation(slot) || fauByte < kSpecialSlotCount) return Operand::fau(slot, high);

    // The upper part of the byte names the constant and the nibble gives its lowest four bits, so
    // tuples can share a stored constant and still read values that differ there. A byte that
    // names a constant the clause does not hold selects nothing.
    auto named = std::ranges::find(kFauBytesOfConstants, fauByte & ~kConstantNibble);
    size_t index = named - kFauBytesOfConstants;
    if (named == std::end(kFauBytesOfConstants) || index >= constants_.size()) return std::nullopt;
    uint64_t bits = constants_[index].bits | (fauByte & kConstantNibble);
    PcRelativeClass relative = constants_[index].relative;
    // A 64-bit clause reads the entry whole, so `high` plays no part. In a 32-bit one, `Whole` is
    // one distance of which the source reads a word, while the other classes decide for each word
    // whether it is a distance or a constant.
    if (is64_) return relative == PcRelativeClass::None ? Operand::constant(bits) : distance(bits, kWideDistanceBits);
    if (relative == PcRelativeClass::Whole) return distance(bits, kDistanceBits, high);
    uint32_t word = high ? bits >> 32 : bits;
    bool isDistance = relative == PcRelativeClass::EachWord || (relative == PcRelativeClass::HighWord && high);
    return isDistance ? distance(word, kDistanceBits) : Operand::constant(word);
  }

  std::optional<Operand> forwarded(unsigned tuple, Pipe pipe) {
    // For tuple 0, `tuple - 1` wraps to the largest unsigned value, so this also rejects a read
    // from before the clause.
    if (tuple >= count_) return std::nullopt;
    Instruction& producer = clause().tuples[tuple][pipe];
    if (pipe == Pipe::Fma && isNopOpcode(producer.opcode)) return Operand::constant(0);
    if (producer.record().result != ResultKind::Register) return std::nullopt;
    // The producer is marked only once a reader is found. A result reaches no further than the
    // next tuple, so numbers repeat every two tuples: tuple 3 uses 2 and 3, and tuple 4 uses 0 and
    // 1 again.
    producer.temporary = tuple % 2 * std::size(kPipes) + to_underlying(pipe);
    return Operand::temporary(*producer.temporary);
  }

  std::optional<Operand> selected(unsigned tuple, Pipe pipe, Selector selector, uint8_t fauByte) {
    switch (selector) {
      case Selector::FmaResult: return pipe == Pipe::Fma ? Operand::constant(0) : forwarded(tuple, Pipe::Fma);
      case Selector::FauLow:
      case Selector::FauHigh: return fauOperand(fauByte, selector == Selector::FauHigh);
      case Selector::PreviousFma: return forwarded(tuple - 1, Pipe::Fma);
      case Selector::PreviousAdd: return forwarded(tuple - 1, Pipe::Add);
      default: break;
    }
    // The remaining selectors are port numbers, valid only below the number of registers that the
    // tuple's block reads.
    unsigned port = to_underlying(selector);
    return port < blocks_[tuple].readCount ? std::optional(Operand::reg(blocks_[tuple].reads[port])) : std::nullopt;
  }

  // Tuples must be decoded in ascending order: a source may refer to the tuple before, and storing
  // an instruction afterwards would wipe the temporary that a reader had set on it.
  bool decodeTuple(unsigned tuple) {
    TupleFields fields = bits_.unpackTuple(tuple, count_);
    std::optional<RegisterBlock> block = decodeRegisterBlock(fields.registerBlock, tuple == 0, is64_);
    if (!block) return fail("undefined register block");
    blocks_[tuple] = *block;
    for (Pipe pipe : kPipes) {
      std::optional<DecodedWord> word = decodeInstructionWord(fields.words[to_underlying(pipe)], pipe, is64_);
      if (!word) return fail("undefined instruction word");
      Instruction& instruction = clause().tuples[tuple][pipe] = word->instruction;
      if (tuple + 1 != count_ && mustBeInLastTuple(instruction.opcode)) return fail("a clause goes on after its end");
      for (size_t index = 0; index < instruction.usedSources().size(); ++index) {
        if (!needsSelector(instruction, index)) continue;
        std::optional<Operand> source = selected(tuple, pipe, word->selectors[index], fields.fau);
        if (!source) return fail("a source of " + std::string(instruction.record().name) + " selects nothing");
        // The selected operand replaces the source but keeps the modifiers that the instruction
        // word gave it.
        instruction.sources[index] = source->with(instruction.sources[index].modifiers);
      }
    }
    return true;
  }

  bool decodeResults(unsigned tuple) {
    // The last tuple's writes wrap round to the first block: of four tuples, tuple 3 finds its
    // writes in block 0. A single tuple finds them in its own.
    const RegisterBlock& next = blocks_[(tuple + 1) % count_];
    for (Pipe pipe : kPipes) {
      Instruction& instruction = clause().tuples[tuple][pipe];
      Operand staging = Operand::reg(clause().header.get(ClauseHeader::kStagingRegister));
      if (instruction.record().readsStaging()) instruction.sources[0] = staging;
      if (instruction.record().writesStaging()) instruction.result = staging;

      std::optional<unsigned> write = next.writes[to_underlying(pipe)];
      // Without a write the result goes to no register, though a temporary may still carry it to a
      // reader.
      if (!write) continue;
      if (instruction.record().result != ResultKind::Register) return fail("a register is written without a result");
      // The last tuple is exempt, since the block that holds its writes belongs to the first
      // tuple, whose reads come earlier.
      if (tuple + 1 != count_ && std::ranges::count(std::span(next.reads).first(next.readCount), *write)) {
        return fail("a register is read while it is written");
      }
      instruction.result = Operand::reg(*write);
    }
    return true;
  }

  bool checkMessage() {
    auto sendsMessage = [](const VestrelTuple& tuple) { return getTupleClassCode(tuple) != MessageKind::None; };
    if (std::ranges::count_if(clause().tuples, sendsMessage) > 1) return fail("more than one message");
    MessageType type = mapClassNumber(getListClassCode(clause().tuples));
    // In a 64-bit clause the type field is taken up by `Clause64`, so there is no announced
    // message to compare.
    return is64_ || clause().header.get(ClauseHeader::kMessageType) == type ||
           fail("the header announces another message");
  }

  VestrelClause& clause() { return decoded_.clause; }

  ClauseBits bits_;
  size_t available_;
  unsigned count_ = 0;
  bool is64_ = false;
  std::vector<StoredConstant> constants_;
  std::array<RegisterBlock, maxClauseTuples> blocks_;
  DecodedClause decoded_;
};

}  // namespace

DecodedClause decodeClause(std::span<const uint8_t> code) { return ClauseDecoder(code).decode(); }

// Stops at the first clause that fails and returns its offset; clauses before it have already been
// visited. Empty clauses are stepped over without a visit. A clause is at least one quadword long,
// so the loop always advances, and a shorter remainder ends in a fault.
std::optional<ClauseFault> forEachClause(std::span<const uint8_t> code,
                                         const std::function<void(const VestrelClause&, size_t)>& visit) {
  for (size_t offset = 0; offset < code.size();) {
    DecodedClause decoded = decodeClause(code.subspan(offset));
    if (!decoded.error.empty()) return ClauseFault{offset, std::move(decoded.error)};
    if (!decoded.clause.tuples.empty()) visit(decoded.clause, offset);
    offset += decoded.size;
  }
  return std::nullopt;
}

}  // namespace quor::gpu::isa
