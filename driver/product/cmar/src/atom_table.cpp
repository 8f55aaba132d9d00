/*
 * Hands out atom numbers and keeps, as bit sets, which atoms each one follows.
 */
#include "cmar/src/atom_table.h"

namespace quor {

uint8_t cmar_atom_alloc(cmar_atom_table& table) {
  uint8_t number = table.free_numbers._Find_first();
  table.free_numbers.reset(number);
  table.sequence[number] = table.next_sequence++;
  return number;
}

void cmar_atom_release(cmar_atom_table& table, uint8_t number) {
  if (number == gpu::kNoAtom) return;
  table.free_numbers.set(number);
  table.sequence[number] = 0;
  table.follows[number].reset();
  // Otherwise atoms that followed the old holder would seem to follow the number's next one.
  for (cmar_atom_set& followed : table.follows) followed[number] = false;
}

void cmar_atom_depend(const cmar_atom_table& table, cmar_atom_set& set, uint8_t number) {
  set.set(number) |= table.follows[number];
}

}  // namespace quor
