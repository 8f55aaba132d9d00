// The numbers by which the kernel driver knows the atoms in flight, and which of them each one follows.
#pragma once

#include <array>
#include <bitset>

#include "gpu/kernel/job_atom.h"

namespace quor {

struct cmar_command;

using cmar_atom_set = std::bitset<gpu::kAtomNumberCount>;

struct cmar_atom_table {
  unsigned available() const { return free_numbers.count(); }

  cmar_atom_set free_numbers = ~cmar_atom_set().set(gpu::kNoAtom);
  std::array<uint64_t, gpu::kAtomNumberCount> sequence = {};  // The order in which they were taken; 0 when free.
  std::array<cmar_atom_set, gpu::kAtomNumberCount> follows;
  std::array<cmar_command*, gpu::kAtomNumberCount> profiled_job_of = {};
  uint64_t next_sequence = 1;
};

// The lowest free number. There must be one.
uint8_t cmar_atom_alloc(cmar_atom_table& table);
void cmar_atom_release(cmar_atom_table& table, uint8_t number);
// Adds an atom, and all that it follows, to the set.
void cmar_atom_depend(const cmar_atom_table& table, cmar_atom_set& set, uint8_t number);

}  // namespace quor
