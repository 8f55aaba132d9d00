// The keyed items of the interface-type records, in the order of the stream. The writer and the reader walk them
// alike: `item(keyword, field)` for a plain field, `code_item(keyword, first token, field, largest code)` for a coded
// one.
#pragma once

#include "compiler/shader/lir/serial/tokens.h"

namespace quor::lir::serial {

template <typename Basic, typename Item, typename CodeItem>
void basic_layout_items(Basic& basic, Item item, CodeItem code_item) {
  code_item(ScalarType, ScalarTypeFirst, basic.scalar_type, static_cast<uint32_t>(cmpbe_chunk_TPGE_scalar_type::Bool));
  item(VectorSize, basic.vector_size);
  code_item(ScalarSize, ScalarSizeFirst, basic.scalar_size, kLargestLayoutCode);
  code_item(Precision, PrecisionFirst, basic.precision, kLargestLayoutCode);
  item(Stride, basic.stride);
  item(AuxQualifiers, basic.aux_qualifier);
  item(Component, basic.component);
}

// The member's type follows them. Only a member with a binding of its own has its binding in the stream, so streams of
// members without one are as they have always been.
template <typename Member, typename Item>
void member_layout_items(Member& member, Item item) {
  item(MemberName, member.name);
  item(Offset, member.offset);
  item(XfbOffset, member.xfb_offset);
  item(MemberFlags, member.flags);
  item(Location, member.location);
  if (member.flags.has(SymbolFlag::HasBinding)) item(Binding, member.binding);
  item(Semantics, member.semantics);
}

// The column type follows them.
template <typename Matrix, typename Item>
void matrix_layout_items(Matrix& matrix, Item item) {
  item(Columns, matrix.nof_columns);
  item(RowMajor, matrix.is_row_major);
  item(MajorStride, matrix.major_stride);
}

// The members follow them, then the instance name if there is one.
template <typename Block, typename Item, typename CodeItem>
void block_layout_items(Block& block, Item item, CodeItem code_item) {
  item(Layout, block.layout);
  code_item(KindWord, BlockKindFirst, block.kind, kLargestLayoutCode);
  item(Stride, block.stride);
  item(MemberCount, block.nof_members);
}

// The members follow them.
template <typename Structure, typename Item>
void struct_layout_items(Structure& structure, Item item) {
  item(Stride, structure.stride);
  item(MemberCount, structure.nof_members);
  item(TypeName, structure.type_name);
}

}  // namespace quor::lir::serial
