/*
 * Duplicates a chunk tree by walking its schema. Numbers are copied in place, embedded records are
 * filled inside their parent, and what a pointer leads to gets fresh memory from `allocate` before
 * the walk descends into it. A failed allocation stops the walk and comes back as false, with the
 * part already copied left in the destination.
 */
#include <algorithm>
#include <cstring>

#include "cutils/bits.h"
#include "qbs2/schema.h"

namespace quor::qbs2 {
namespace {

struct Copier {
  Allocate allocate;
  void* context;

  bool copy_bytes(ChunkForm form, void* destination, const void* source) const {
    std::span<const u8> bytes = bytes_of(source);
    // The extra byte is room for the NUL, which the stored length leaves out.
    size_t size = form == ChunkForm::String ? align_up(bytes.size() + 1, kAlignment) : bytes.size();
    auto* copy = static_cast<u8*>(allocate(context, size));
    if (!copy) return false;
    std::ranges::copy(bytes, copy);
    set_bytes(destination, {copy, bytes.size()});
    return true;
  }

  // Copies what a field points to: an optional record counts as an array of at most one.
  bool copy_pointed_to(const Field& field, void* destination, const void* source) const {
    const std::byte* elements = field.target(source);
    // A null optional pointer gives 0 here, so the unset alternatives of a union are passed over
    // without an allocation.
    size_t count = field.is_array() ? field.count(source) : elements != nullptr;
    if (count == 0) return true;
    size_t size = field.element_size();
    auto* copies = static_cast<std::byte*>(allocate(context, count * size));
    if (!copies) return false;
    field.set_target(destination, copies);
    // `memcpy` returns `copies`, which is not null at this point, so the result is true.
    if (field.kind == FieldKind::Scalars) return std::memcpy(copies, elements, count * size);
    for (size_t i = 0; i < count; ++i) {
      if (!copy(field.child(), copies + i * size, elements + i * size)) return false;
    }
    return true;
  }

  bool copy(const ChunkSchema& schema, void* destination, const void* source) const {
    if (schema.form != ChunkForm::Record) return copy_bytes(schema.form, destination, source);
    return std::ranges::all_of(schema.fields, [&](const Field& field) {
      if (field.is_number()) field.set_number(destination, field.number(source));
      if (field.is_number() || field.kind == FieldKind::Reserved) return true;
      if (field.kind == FieldKind::Embedded)
        return copy(field.child(), field.target(destination), field.target(source));
      return copy_pointed_to(field, destination, source);
    });
  }
};

}  // namespace

bool deep_copy(const ChunkSchema& schema, void* destination, const void* source, Allocate allocate, void* context) {
  std::memset(destination, 0, schema.record_size);
  return Copier{allocate, context}.copy(schema, destination, source);
}

}  // namespace quor::qbs2
