// The form of a symbol's type description, for a TokenWriter and a TokenReader alike.
#pragma once

#include "compiler/shader/lir/serial/token_stream.h"

namespace quor::lir::serial {

// One description serves both directions: each step either writes a token or demands the same one.
// A change to the order here changes the written form and what is accepted together.
template <typename Stream>
class TypeDescriptionForm {
 public:
  explicit TypeDescriptionForm(Stream& stream) : stream_(stream) {}

  void describe(cmpbe_chunk_TYPE& type) {
    // describe() calls itself through nested(), so this bounds the recursion at 255 levels when
    // the input nests deeply or the type is cyclic.
    require(++depth_ < kMaxDepth);
    stream_.tokens({TypeDescription, LeftParen});
    // The chain stops at the first part that is present, so a type has one part, and a type with
    // none is Malformed. When reading, a part that does not match takes no token, which lets the
    // next be tried.
    require(part(AtomicCounterPart, type.tpac) || part(ArrayPart, type.tpar) || part(BasicPart, type.tpge) ||
            part(BlockPart, type.tpib) || part(MatrixPart, type.tpma) || part(PointerPart, type.tppo) ||
            part(QueuePart, type.tpqu) || part(ReadPipePart, type.tppr) || part(WritePipePart, type.tppw) ||
            part(SamplerPart, type.tpsa) || part(StructPart, type.tpst));
    stream_.tokens({RightParen});
    --depth_;
  }

 private:
  static constexpr unsigned kMaxDepth = 256;
  // Each run that uses this limit has four tokens and stops just before another keyword:
  // PrecisionFirst covers 255 to 258, and 259 is ScalarSize.
  static constexpr uint32_t kLargestCode = 3;

  // Whether an optional record is there. It is announced by `token`.
  template <typename Record>
  bool present(Token token, Record*& record) {
    // The branch not chosen is not instantiated, so a stream that only writes needs no arena.
    if constexpr (Stream::kReads) {
      if (stream_.accept(token)) record = stream_.arena.template make<Record>();
    } else if (record) {
      stream_.put(token);
    }
    // When reading, `record` must be null beforehand. An old pointer would count as present
    // although its token was not there.
    return record;
  }

  template <typename Record>
  bool part(Token token, Record*& record) {
    if (!present(token, record)) return false;
    parenthesized(*record);
    return true;
  }

  template <typename Record>
  void parenthesized(Record& record) {
    stream_.tokens({LeftParen});
    // One flag serves all depths, because a nested record opens only after the outer one has dealt
    // with its own separator.
    is_first_item_ = true;
    // The record's type picks the overload. One without an overload of its own falls to the
    // generic `items`, which handles scalar_size alone.
    items(record);
    stream_.tokens({RightParen});
    is_first_item_ = false;
  }

  void separator() {
    if (!std::exchange(is_first_item_, false)) stream_.tokens({Comma});
  }
  template <typename T>
  void item(Token keyword, T& value) {
    separator();
    stream_.tokens({keyword, Colon});
    stream_.field(value);
  }
  template <typename T>
  void code_item(Token keyword, Token first, T& value, uint32_t largest = kLargestCode) {
    separator();
    stream_.tokens({keyword, Colon});
    stream_.code_field(first, value, largest);
  }
  void nested(cmpbe_chunk_TYPE& type) {
    // Must come before describe(), which sets the flag anew for the inner record.
    separator();
    describe(type);
  }
  void members(cmpbe_chunk_TPSE*& first, uint32_t count) {
    if constexpr (Stream::kReads) {
      // Each member takes more than one byte, so this bounds the allocation by the input left.
      // When writing, `first` and `count` describe an array that exists already.
      require(count <= stream_.bytes_left());
      first = new (stream_.arena.allocate(count * sizeof(cmpbe_chunk_TPSE))) cmpbe_chunk_TPSE[count]();
    }
    for (cmpbe_chunk_TPSE& member : std::span(first, count)) {
      // The comma is unconditional, as other items precede the members in both blocks and
      // structures.
      stream_.tokens({Comma, Member});
      parenthesized(member);
    }
  }

  void items(cmpbe_chunk_TPAC& counter) { item(Offset, counter.offset); }
  void items(cmpbe_chunk_TPSA& sampler) { item(KindWord, sampler.kind); }
  // Queues and pipes.
  void items(auto& opaque) { code_item(ScalarSize, ScalarSizeFirst, opaque.scalar_size); }

  void items(cmpbe_chunk_TPAR& array) {
    item(ArraySize, array.array_size);
    nested(array.element_type);
  }

  void items(cmpbe_chunk_TPGE& basic) {
    // This run has its own limit, the Bool code, instead of kLargestCode.
    code_item(ScalarType, ScalarTypeFirst, basic.scalar_type,
              static_cast<uint32_t>(cmpbe_chunk_TPGE_scalar_type::Bool));
    item(VectorSize, basic.vector_size);
    code_item(ScalarSize, ScalarSizeFirst, basic.scalar_size);
    code_item(Precision, PrecisionFirst, basic.precision);
    item(Stride, basic.stride);
    item(AuxQualifiers, basic.aux_qualifier);
    item(Component, basic.component);
  }

  void items(cmpbe_chunk_TPIB& block) {
    item(Layout, block.layout);
    code_item(KindWord, BlockKindFirst, block.kind);
    item(Stride, block.stride);
    // The count has to come before the members: when reading, it sizes their array on the next
    // line.
    item(MemberCount, block.nof_members);
    members(block.tpse, block.nof_members);
    // The comma is there even without an instance name, so such a block ends in Comma, RightParen.
    // Both directions rely on this.
    separator();
    if (!present(InstanceName, block.instance_name)) return;
    stream_.tokens({Colon});
    stream_.field(*block.instance_name);
  }

  void items(cmpbe_chunk_TPMA& matrix) {
    item(Columns, matrix.nof_columns);
    item(RowMajor, matrix.is_row_major);
    item(MajorStride, matrix.major_stride);
    // The column type is held by value and is not optional, so it skips part() and has no
    // TypeDescription around it.
    stream_.tokens({Comma, BasicPart});
    parenthesized(matrix.column_type);
  }

  void items(cmpbe_chunk_TPPO& pointer) {
    code_item(ScalarSize, ScalarSizeFirst, pointer.scalar_size);
    code_item(PointeeSpace, PointeeSpaceFirst, pointer.address_space);
    nested(pointer.pointed_type);
  }

  void items(cmpbe_chunk_TPST& structure) {
    item(Stride, structure.stride);
    item(MemberCount, structure.nof_members);
    item(TypeName, structure.type_name);
    members(structure.tpse, structure.nof_members);
  }

  void items(cmpbe_chunk_TPSE& member) {
    item(MemberName, member.name);
    item(Offset, member.offset);
    item(XfbOffset, member.xfb_offset);
    item(MemberFlags, member.flags);
    item(Location, member.location);
    item(Semantics, member.semantics);
    // A member's type goes back through describe(), so structures within structures count towards
    // kMaxDepth.
    nested(member.type);
  }

  Stream& stream_;
  unsigned depth_ = 0;
  bool is_first_item_ = false;
};

}  // namespace quor::lir::serial
