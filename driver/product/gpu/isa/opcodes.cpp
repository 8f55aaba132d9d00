#include "gpu/isa/opcodes.h"

#include "gpu/isa/modifier_slots.h"

#include <algorithm>
#include <array>

#include "cutils/bits.h"

namespace quor::gpu::isa {
namespace {

#include "gpu/isa/tables.inc"

}  // namespace

const VestrelOpcodeRecord* const kOpcodeRecordTable = std::data(kOpcodeRecords);
const VestrelSourceOperandDesc* const kSourceOperandDescTable = std::data(kSourceOperandDescs);

const VestrelModifierFamily& getModifierFamily(FamId family) { return kModifierFamilies[to_underlying(family)]; }

std::span<const VestrelModifierEntry> VestrelModifierFamily::members() const {
  return std::span(kModifierEntries).subspan(firstMember, memberCount);
}

static_assert(std::size(kModifierNames) < kFirstConditionModifier, "named modifiers and conditions overlap");

const VestrelModifierEntry& getModifierEntry(unsigned index) { return kModifierEntries[index]; }

uint32_t getModifierCondition(ModId condition) {
  return kModifierConditions[to_underlying(condition) - kFirstConditionModifier];
}

uint64_t getSharedBitMask(unsigned index) { return kSharedBitMasks[index]; }

const VestrelSlotFamily* getModifierSlotInfo(const VestrelModifierRef& reference) {
  return std::data(kSlotFamilies) + reference.runs().slotFamilyFirst;
}

const VestrelSlotModifier* VestrelModifierRef::slotModifiersBegin() const {
  return std::data(kSlotModifiers) + runs().slotModifierFirst;
}

std::string_view getModifierName(ModId modifier) {
  return modifier == ModId::none ? "" : kModifierNames[to_underlying(modifier) - 1];
}

ModId lookupModifierName(std::string_view name) {
  auto found = std::ranges::lower_bound(kModifierNames, name);
  if (found == std::end(kModifierNames) || *found != name) return ModId::none;
  return static_cast<ModId>(found - kModifierNames + 1);
}

std::optional<Opcode> lookupMnemonic(std::string_view name) {
  auto found = std::ranges::find(kOpcodeRecords, name, &VestrelOpcodeRecord::name);
  if (found == std::end(kOpcodeRecords)) return std::nullopt;
  return static_cast<Opcode>(found - kOpcodeRecords);
}

Features featuresOfName(std::string_view name) {
  for (std::string_view prefix : {"isa_implements_", "instructions_", "instruction_"}) {
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  }
  auto found = std::ranges::find(kFeatureNames, name);
  return found == std::end(kFeatureNames) ? Features() : Features::from_bits(1u << (found - kFeatureNames));
}

std::optional<Opcode> formOnPipe(Opcode opcode, Pipe pipe, Features features) {
  Opcode form = getOpcodeRecord(opcode).pipe == pipe ? opcode : getOpcodeRecord(opcode).related;
  if (getOpcodeRecord(form).pipe != pipe || !isAvailable(form, features)) return std::nullopt;
  return form;
}

}  // namespace quor::gpu::isa
