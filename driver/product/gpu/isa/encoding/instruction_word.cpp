#include "gpu/isa/encoding/instruction_word.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "cutils/golden_ratio_mixer.h"

namespace quor::gpu::isa {
namespace {

// A number whose digits each have their own radix, lowest first.
class Variant {
 public:
  explicit Variant(uint32_t value = 0) : value_(value) {}
  uint32_t value() const { return value_; }

  void put(uint32_t digit, uint32_t radix) {
    value_ += digit * weight_;
    weight_ *= radix;
  }
  // A number whose digits come above all that are put.
  void putAbove(uint32_t number) { value_ += number * weight_; }
  void put(const VestrelModifierRef& slot, uint64_t fields) {
    put(slot.hardwareValue(fields), slot.hardwareValueCount());
  }

  uint32_t take(uint32_t radix) {
    uint32_t digit = value_ % radix;
    value_ /= radix;
    return digit;
  }
  PackedModifierList take(const VestrelModifierRef& slot) {
    return slot.decodeModifiers(take(slot.hardwareValueCount()));
  }

 private:
  uint32_t value_;
  uint32_t weight_ = 1;
};

constexpr uint32_t kSelectorRadix = 1 << kSelectorBits;
constexpr uint32_t kNullRadix = 2;

// An opcode by its first word, in the space of its pipe and width.
struct OpcodeStart {
  std::tuple<bool, Pipe, uint32_t> key;
  Opcode opcode;
};

// Sorted by key, largest first; of two opcodes that start alike the later one comes first and is found. A trivially
// destructible table in static storage: the simulated GPU may still decode while a process that exits with work in
// flight runs its static destructors, and unloading the library leaves nothing behind on the heap.
using OpcodeStarts = std::array<OpcodeStart, kOpcodeCount>;

OpcodeStarts sortedOpcodeStarts() {
  OpcodeStarts starts;
  for (unsigned number = 0; number < kOpcodeCount; ++number) {
    const VestrelOpcodeRecord& record = getOpcodeRecord(Opcode(number));
    starts[number] = {{record.traits.has(Trait::Wide), record.pipe, record.encoding}, Opcode(number)};
  }
  std::ranges::sort(starts, std::greater<>(),
                    [](const OpcodeStart& start) { return std::tuple_cat(start.key, std::tuple(start.opcode)); });
  return starts;
}

std::optional<Opcode> findOpcode(uint32_t word, Pipe pipe, bool is64) {
  static_assert(std::is_trivially_destructible_v<OpcodeStarts>);
  static const OpcodeStarts byFirstWord = sortedOpcodeStarts();
  auto found = std::ranges::lower_bound(byFirstWord, std::tuple(is64, pipe, word), std::greater<>(), &OpcodeStart::key);
  if (found == byFirstWord.end()) return std::nullopt;
  const VestrelOpcodeRecord& record = getOpcodeRecord(found->opcode);
  bool sameSpace = record.pipe == pipe && record.traits.has(Trait::Wide) == is64;
  return sameSpace && word - record.encoding < record.wordCount ? std::optional(found->opcode) : std::nullopt;
}

}  // namespace

std::optional<uint64_t> encodeInstructionModifiers(const Instruction& instruction) {
  VestrelModifierState state = instruction.modifierState(instruction.opcode);
  state.encodeSlots(VestrelModifierState::kEncodedForm);
  if (state.unencodableSlots) return std::nullopt;
  VestrelInstrRecord record;
  record.setOpcode(instruction.opcode);
  return state.deriveWord(instruction.record(), record);
}

std::optional<uint32_t> numberCombination(const Instruction& instruction) {
  const VestrelOpcodeRecord& record = instruction.record();
  std::optional<uint64_t> fields = encodeInstructionModifiers(instruction);
  if (!fields) return std::nullopt;
  Variant variant;
  VestrelModifierRef slot;
  initModifierRef(slot, instruction.opcode, kInstructionSlot);
  variant.put(slot, *fields);
  for (size_t index = 0; index < record.sourceDescCount; ++index) {
    const VestrelSourceOperandDesc& description = record.sources()[index];
    const Operand& source = instruction.sources[index];
    initModifierRef(slot, instruction.opcode, index);
    variant.put(slot, *fields);
    if (description.kind == SourceKind::Immediate) variant.put(source.value, description.immediateLimit);
    if (description.nullable) variant.put(source.isZero(), kNullRadix);
  }
  return variant.value();
}

// Only the sources that the opcode has are mixed into the hash: those after them are zero in every key of the opcode.
CombinationMemo::Key CombinationMemo::keyOf(const Instruction& instruction) {
  const VestrelOpcodeRecord& record = instruction.record();
  Key key{.hash = 0, .opcode = instruction.opcode, .modifiers = instruction.modifiers.bits()};
  key.sourceModifiers.fill(0);
  key.immediates.fill(0);
  key.zeroSources = 0;
  GoldenRatioMixer hash(to_underlying(key.opcode));
  hash.mix(key.modifiers);
  for (size_t index = 0; index < record.sourceDescCount; ++index) {
    const VestrelSourceOperandDesc& description = record.sources()[index];
    const Operand& source = instruction.sources[index];
    key.sourceModifiers[index] = source.modifiers.bits();
    if (description.kind == SourceKind::Immediate) key.immediates[index] = source.value;
    if (description.nullable && source.isZero()) key.zeroSources |= 1u << index;
    hash.mix(key.sourceModifiers[index]);
    hash.mix(key.immediates[index]);
  }
  hash.mix(key.zeroSources);
  key.hash = hash.value();
  return key;
}

size_t CombinationMemo::KeyHash::operator()(const Key& key) const { return key.hash; }

// The table is kept with the library's other static objects, and goes when it is unloaded.
struct CombinationMemo::Shared {
  // Tables of a type of their own: the compiler keeps the lookups of a memo's own tables inline only while no other
  // code uses their type.
  struct Hash : KeyHash {};
  template <typename Value>
  using Table = std::unordered_map<Key, Value, Hash>;

  // An answer is worked out outside the lock; a thread that finds another's answer there when it comes back keeps
  // that one, which is equal.
  template <typename Value, typename Work>
  Value find(Table<Value>& table, const Key& key, Work&& work) {
    {
      std::scoped_lock hold(lock);
      if (auto found = table.find(key); found != table.end()) return found->second;
    }
    Value answer = work();
    std::scoped_lock hold(lock);
    return table.try_emplace(key, answer).first->second;
  }

  std::mutex lock;
  Table<std::optional<uint32_t>> numbers;
  Table<bool> fits;
};

CombinationMemo::Shared& CombinationMemo::shared() {
  static Shared table;
  return table;
}

std::optional<uint32_t> CombinationMemo::numberOf(const Instruction& instruction) {
  auto [entry, added] = numbers_.try_emplace(keyOf(instruction));
  if (added) entry->second = findNumber(entry->first, instruction);
  return entry->second;
}

bool CombinationMemo::modifiersFit(const Instruction& instruction, Opcode form) {
  Key key{.hash = 0, .opcode = form, .modifiers = instruction.modifiers.bits(), .immediates = {}, .zeroSources = 0};
  GoldenRatioMixer hash(to_underlying(form));
  hash.mix(key.modifiers);
  for (size_t index = 0; index < kMaxSources; ++index) {
    key.sourceModifiers[index] = instruction.sources[index].modifiers.bits();
    hash.mix(key.sourceModifiers[index]);
  }
  key.hash = hash.value();
  auto [entry, added] = fits_.try_emplace(key);
  if (added) entry->second = findFit(key, instruction, form);
  return entry->second;
}

std::optional<uint32_t> CombinationMemo::findNumber(const Key& key, const Instruction& instruction) {
  return shared().find(shared().numbers, key, [&] {
    ++computed_;
    return numberCombination(instruction);
  });
}

bool CombinationMemo::findFit(const Key& key, const Instruction& instruction, Opcode form) {
  return shared().find(shared().fits, key, [&] { return instruction.modifiersFit(form); });
}

std::optional<uint32_t> encodeInstructionWord(const Instruction& instruction, const Selectors& selectors,
                                              CombinationMemo* memo) {
  const VestrelOpcodeRecord& record = instruction.record();
  std::optional<uint32_t> combination = memo ? memo->numberOf(instruction) : numberCombination(instruction);
  if (!combination) return std::nullopt;
  // The selectors are the lowest digits.
  Variant variant;
  std::span<const VestrelSourceOperandDesc> descriptions = record.sources();
  for (size_t index = 0; index < descriptions.size(); ++index) {
    if (descriptions[index].kind != SourceKind::Selector) continue;
    bool selected = needsSelector(descriptions[index], instruction.sources[index]);
    variant.put(to_underlying(selected ? selectors[index] : Selector::FauLow), kSelectorRadix);
  }
  variant.putAbove(*combination);
  return record.encoding + variant.value();
}

std::optional<DecodedWord> decodeInstructionWord(uint32_t word, Pipe pipe, bool is64) {
  std::optional<Opcode> opcode = findOpcode(word, pipe, is64);
  if (!opcode) return std::nullopt;
  const VestrelOpcodeRecord& record = getOpcodeRecord(*opcode);
  DecodedWord decoded{{*opcode}, {}};
  Variant variant(word - record.encoding);
  for (size_t index = 0; index < record.sourceDescCount; ++index) {
    if (record.sources()[index].kind != SourceKind::Selector) continue;
    decoded.selectors[index] = Selector(variant.take(kSelectorRadix));
  }
  VestrelModifierRef slot;
  initModifierRef(slot, *opcode, kInstructionSlot);
  decoded.instruction.modifiers = variant.take(slot);
  for (size_t index = 0; index < record.sourceDescCount; ++index) {
    const VestrelSourceOperandDesc& description = record.sources()[index];
    initModifierRef(slot, *opcode, index);
    PackedModifierList modifiers = variant.take(slot);
    Operand source = Operand::reg(0);
    if (description.kind == SourceKind::Immediate) source = Operand::constant(variant.take(description.immediateLimit));
    if (description.nullable && variant.take(kNullRadix)) source = Operand::constant(0);
    decoded.instruction.sources[index] = source.with(modifiers);
  }
  return decoded;
}

}  // namespace quor::gpu::isa
