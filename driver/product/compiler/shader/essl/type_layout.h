// Sizes, alignments and offsets of types: in bytes, or for shader inputs and outputs in slots of one vector.
#pragma once

#include "compiler/shader/essl/symbol.h"

namespace quor::essl {

struct LayoutRules {
  AddressSpace space = AddressSpace::Private;
  bool row_major = false;
  Packing packing = Packing::Shared;

  static LayoutRules of(const essl_symbol& variable) {
    return {variable.address_space, variable.qualifiers.row_major, variable.qualifiers.packing};
  }
  // Members of a block have a matrix layout of their own; those of a struct inherit it.
  LayoutRules for_member(const essl_type& owner, uint32_t index) const {
    return {space, owner.is(TypeKind::Block) ? owner.members[index].qualifiers.row_major : row_major, packing};
  }
  bool counts_slots() const;
};

uint64_t _essl_type_alignment(const essl_type& type, LayoutRules rules);
// Without padding at the end. An array sized at run time counts as one element, and so does one of uniform or buffer
// blocks.
uint64_t _essl_type_size(const essl_type& type, LayoutRules rules);
// The stride of the type as an element of an array.
uint64_t _essl_type_padded_size(const essl_type& type, LayoutRules rules);
uint64_t _essl_type_member_offset(const essl_type& owner, uint32_t index, LayoutRules rules);
// From one column to the next, or from one row to the next in a row-major matrix.
uint64_t matrix_stride(const essl_type& matrix, LayoutRules rules);

}  // namespace quor::essl
