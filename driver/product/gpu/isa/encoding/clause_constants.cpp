#include "gpu/isa/encoding/clause_constants.h"

#include <algorithm>

#include "gpu/isa/encoding/constant_pair_packer.h"

namespace quor::gpu::isa {
namespace {

using enum FixupKind;

constexpr unsigned kTopBitsMask = 0xf;

bool isDistance(const std::optional<Operand>& word) { return word && word->is(OperandKind::Address); }

Operand lowWordOf(Operand address) {
  address.high = false;
  return address;
}

// The codes that tell the classes of the two constants of a quadword apart; none where both are plain.
const PairCode* operandPairCode(PcRelativeClass first, PcRelativeClass second) {
  auto* code = std::ranges::find_if(kPairCodes, [&](auto& row) { return row.first == first && row.second == second; });
  return code == std::end(kPairCodes) ? nullptr : code;
}

// Stores the pieces of known values, and records fixups for those of symbols.
class PieceWriter {
 public:
  PieceWriter(ClauseBits& bits, std::vector<Fixup>& fixups, bool is64) : bits_(bits), fixups_(fixups), is64_(is64) {}

  void piece(FixupKind kind, unsigned word, const std::optional<Operand>& value) {
    if (!value || !canLow(*value)) return;
    if (value->is(OperandKind::Constant)) {
      bits_.words[word] = applyWordFixup(kind, bits_.words[word], value->value);
      return;
    }
    fixups_.push_back({static_cast<uint32_t>(word * sizeof(uint64_t)),
                       kind + (isDistance(value) ? kPcRelativeKindOffset : 0), value->index,
                       static_cast<int64_t>(value->value), value->high});
  }

  void firstSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(is64_ ? fixup_R_VESTREL_L56 : fixup_R_VESTREL_LL28, word, entry.low);
    if (is64_) return piece(fixup_R_VESTREL_L04, word + 1, entry.low);
    piece(fixup_R_VESTREL_LH28, word, entry.high);
    piece(fixup_R_VESTREL_LH04, word + 1, entry.high);
  }

  void secondSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(is64_ ? fixup_R_VESTREL_H60 : fixup_R_VESTREL_HL28, word + 1, entry.low);
    piece(fixup_R_VESTREL_HH32, word + 1, entry.high);
  }

  void splitSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(fixup_R_VESTREL_EC0_H15, word - 1, entry.low);
    piece(is64_ ? fixup_R_VESTREL_EC0_H45 : fixup_R_VESTREL_EC0_HL13, word + 1, entry.low);
    piece(fixup_R_VESTREL_EC0_HH32, word + 1, entry.high);
  }

  void pairCode(unsigned word, const PairCode& code) {
    uint64_t& second = bits_.words[word + 1];
    second |= kFirstTopBits.encode(kSecondTopBits.decode(second) + code.difference);
    if (code.first != PcRelativeClass::EachWord) return;
    bits_.words[word] |= kFirstLowTopBits.encode(kSecondLowTopBits.decode(second) + code.lowDifference);
  }

 private:
  ClauseBits& bits_;
  std::vector<Fixup>& fixups_;
  bool is64_;
};

}  // namespace

Operand ClauseConstants::normalised(const Operand& operand) const {
  if (operand.is(OperandKind::Null) || operand.is(OperandKind::Constant)) {
    return Operand::constant(is64_ ? operand.value : static_cast<uint32_t>(operand.value));
  }
  return operand.with({});
}

std::string_view ClauseConstants::add(unsigned tuple, const Operand& operand) {
  Operand value = normalised(operand);
  if (!canLow(value)) {
    if (std::string_view error = add(tuple, lowWordOf(value)); !error.empty()) return error;
  }
  for (std::optional<Operand>& read : std::span(reads_[tuple]).first(is64_ ? 1 : 2)) {
    if (!read) read = value;
    if (read == value) return {};
  }
  return is64_ ? "Too many constants in Tuple: max 1 in 64-bit Clause" : "Too many constants in Tuple";
}

bool ClauseConstants::packEntries() {
  VestrelConstantPairPacker packer(is64_);
  for (unsigned tuple = 0; tuple < tupleCount_; ++tuple) {
    const auto& [first, second] = reads_[tuple];
    if (second) {
      packer.addPair(*first, *second);
    } else if (first && !first->isZero()) {
      packer.addSingle(*first);
    } else {
      packer.addNone();  // A zero is read from the FAU's zero slot.
    }
  }
  if (!packer.solve()) return false;
  entries_.clear();
  auto wordOf = [&](uint8_t value) { return value == kNoValue ? std::nullopt : std::optional(packer.valueOf(value)); };
  for (const VestrelPackedEntry& entry : packer.entries())
    entries_.push_back({wordOf(entry.low), wordOf(entry.high), entry.tuples});
  return true;
}

std::string_view ClauseConstants::arrange() {
  if (!packEntries()) return "Conflict in FAU-RAM encoding";
  // No class has a distance in the low word alone.
  for (VestrelEmbeddedConstant& entry : entries_) {
    if (!is64_ && isDistance(entry.low) && !isDistance(entry.high)) std::swap(entry.low, entry.high);
  }

  unsigned embedded = hasEmbeddedConstantSlot(tupleCount_);
  auto quadwords = [&] { return tupleQuadwordCount(tupleCount_) + (entries_.size() + 1 - embedded) / 2; };
  if (quadwords() > maxClauseQuadwords) return "Too many constants in Clause";
  if ((entries_.size() + embedded) % 2 != 0) entries_.emplace_back();
  if (!keepDistancesOutOfSplitSlot() || quadwords() > maxClauseQuadwords) {
    return "Too many constants requiring PC-relative modification in clause";
  }
  for (size_t index = embedded; index < entries_.size(); index += 2)
    orderQuadword(entries_[index], entries_[index + 1]);
  bool beyondFauByte = entries_.size() > std::size(kFauBytesOfConstants) && entries_.back().tuples != 0;
  return beyondFauByte ? "Too many constants in Clause" : "";
}

bool ClauseConstants::keepDistancesOutOfSplitSlot() {
  if (!hasSplitConstantSlot(tupleCount_)) return true;
  auto isPlain = [&](const VestrelEmbeddedConstant& entry) { return pcRelativeClass(entry) == PcRelativeClass::None; };
  if (std::ranges::none_of(entries_, isPlain)) {
    if (tupleCount_ <= entries_.size()) return false;
    entries_.resize(entries_.size() + 2);
  }
  std::swap(entries_.front(), *std::ranges::find_if(entries_, isPlain));
  return true;
}

void ClauseConstants::orderQuadword(VestrelEmbeddedConstant& first, VestrelEmbeddedConstant& second) const {
  PcRelativeClass firstClass = pcRelativeClass(first);
  PcRelativeClass secondClass = pcRelativeClass(second);
  bool plain = firstClass == PcRelativeClass::None && secondClass == PcRelativeClass::None;
  if (plain ? isPlainDifference((topBits(first) - topBits(second)) & kTopBitsMask)
            : operandPairCode(firstClass, secondClass) != nullptr) {
    return;
  }
  if (second.tuples != 0) return std::swap(first, second);
  (is64_ ? second.low : second.high) = Operand::constant(uint64_t{topBits(first)} << (is64_ ? 60 : 28));
}

PcRelativeClass ClauseConstants::pcRelativeClass(const VestrelEmbeddedConstant& entry) const {
  if (!isDistance(entry.low)) return isDistance(entry.high) ? PcRelativeClass::HighWord : PcRelativeClass::None;
  return is64_ || entry.high->high ? PcRelativeClass::Whole : PcRelativeClass::EachWord;
}

unsigned ClauseConstants::topBits(const VestrelEmbeddedConstant& entry) const {
  const std::optional<Operand>& top = is64_ ? entry.low : entry.high;
  return top && top->is(OperandKind::Constant) ? top->value >> (is64_ ? 60 : 28) : 0;
}

const VestrelEmbeddedConstant* ClauseConstants::constantOfTuple(unsigned tuple) const {
  auto entry = std::ranges::find_if(entries_, [&](auto& each) { return each.tuples >> tuple & 1; });
  return entry == entries_.end() ? nullptr : &*entry;
}

uint8_t ClauseConstants::fauByteOf(unsigned tuple) const {
  const VestrelEmbeddedConstant* entry = constantOfTuple(tuple);
  return entry ? kFauBytesOfConstants[entry - entries_.data()] : to_underlying(FauSlot::Zero);
}

Selector ClauseConstants::selectorOf(unsigned tuple, const Operand& operand) const {
  const VestrelEmbeddedConstant* entry = constantOfTuple(tuple);
  return entry && entry->high == normalised(operand) ? Selector::FauHigh : Selector::FauLow;
}

unsigned ClauseConstants::write(ClauseBits& bits, std::vector<Fixup>& fixups) const {
  PieceWriter writer(bits, fixups, is64_);
  unsigned quadword = tupleQuadwordCount(tupleCount_) - 1;
  if (hasSplitConstantSlot(tupleCount_)) {
    writer.splitSlot(2 * quadword, entries_[0]);
  } else if (hasEmbeddedConstantSlot(tupleCount_)) {
    writer.firstSlot(2 * quadword, entries_[0]);
    bits.words[2 * quadword + 1] |=
        kEmbeddedClassCode.encode(kEmbeddedClassCodes[to_underlying(pcRelativeClass(entries_[0]))]);
  }

  for (size_t index = hasEmbeddedConstantSlot(tupleCount_); index < entries_.size(); index += 2) {
    unsigned word = 2 * ++quadword;
    bits.words[word] |= kConstantQuadwordTag | operandKindCode(quadword, index);
    writer.firstSlot(word, entries_[index]);
    writer.secondSlot(word, entries_[index + 1]);
    if (const PairCode* code =
            operandPairCode(pcRelativeClass(entries_[index]), pcRelativeClass(entries_[index + 1]))) {
      writer.pairCode(word, *code);
    }
  }
  bits.words[2 * quadword] |= kLastQuadwordTag;

  for (unsigned tuple = 0; tuple < tupleCount_; ++tuple) {
    for (const std::optional<Operand>& read : reads_[tuple]) {
      if (!read || selectorOf(tuple, *read) != Selector::FauLow) continue;
      writer.piece(tupleFauByteFixup(tuple, is64_), wordOfFauByte(tuple), read);
    }
  }
  return quadword + 1;
}

}  // namespace quor::gpu::isa
