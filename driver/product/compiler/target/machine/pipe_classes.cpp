#include "compiler/target/machine/pipe_classes.h"

#include <llvm/ADT/Hashing.h>

#include "compiler/target/machine/modifier_state.h"

namespace llvm::Vestrel {

size_t PipeClassMemo::KeyHash::operator()(const Key& Each) const {
  return hash_combine_range(Each.begin(), Each.end());
}

PipeClass PipeClassMemo::classOf(const VestrelModifierState& State, ISA::Features Features) {
  if (!State.IsaOpcode) return PipeClass::None;
  assert(State.formKey == VestrelModifierState::kPackedForm && "a key of encoded lists");
  Key Entry;
  Entry[0] = uint64_t(*State.IsaOpcode);
  std::copy(State.slotValues.begin(), State.slotValues.end(), Entry.begin() + 1);
  auto [Place, Added] = Classes.try_emplace(Entry, PipeClass::None);
  if (Added) Place->second = State.getPipeClass(Features);
  return Place->second;
}

}  // namespace llvm::Vestrel
