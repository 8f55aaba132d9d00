// The named attributes of a module, a function or a symbol. The keys are in metadata_keys.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/shader/support/mempool.h"

namespace quor {
namespace lir {

struct BoolKey {
  std::string_view name;
};
struct IntKey {
  std::string_view name;
  uint64_t fallback = 0;
};
struct StringKey {
  std::string_view name;
};
struct BlobKey {
  std::string_view name;
};

}  // namespace lir

// An absent key reads as false, its fallback or the empty string, and setting an absent key to that stores nothing.
// The accessors below are the dictionary's interface; `put` and `find` serve the ones that copy, print and read it
// back.
class cmpbep_metadata {
 public:
  struct Entry {
    enum class Kind : uint8_t { Bool, String, Int };
    std::string_view key;
    Kind kind;
    uint64_t number;
    std::string_view text;  // Followed by a NUL.
  };

  explicit cmpbep_metadata(essl_mempool& arena) : entries_(arena) {}

  // Copies the key and the text.
  void put(const Entry& entry);
  const Entry* find(std::string_view key) const;
  // In the order in which the keys were first set.
  std::span<const Entry> entries() const { return entries_; }

 private:
  ArenaVector<Entry> entries_;
};

// An empty dictionary in the arena, for a record that holds its dictionary by pointer. Throws std::bad_alloc when the
// arena is out of memory.
cmpbep_metadata* cmpbep_metadata_new(essl_mempool& arena);

bool cmpbep_metadata_get_bool(const cmpbep_metadata& metadata, lir::BoolKey key);
uint64_t cmpbep_metadata_get_int(const cmpbep_metadata& metadata, lir::IntKey key);
std::string_view cmpbep_metadata_get_string(const cmpbep_metadata& metadata, lir::StringKey key);
// Fills `bytes` as far as the blob goes. False when the key is absent.
bool cmpbep_metadata_get_blob(const cmpbep_metadata& metadata, lir::BlobKey key, std::span<std::byte> bytes);

void cmpbep_metadata_set_bool(cmpbep_metadata& metadata, lir::BoolKey key, bool value = true);
void cmpbep_metadata_set_int(cmpbep_metadata& metadata, lir::IntKey key, uint64_t value);
// Copies the text.
void cmpbep_metadata_set_string(cmpbep_metadata& metadata, lir::StringKey key, std::string_view value);
// As a string of "$" and two lower-case hexadecimal digits a byte.
void cmpbep_metadata_set_blob(cmpbep_metadata& metadata, lir::BlobKey key, std::span<const std::byte> bytes);

// Puts every entry of `from` into `to`, in order, over any of the same key.
void cmpbep_metadata_copy(cmpbep_metadata& to, const cmpbep_metadata& from);

}  // namespace quor
