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

  bool get(lir::BoolKey key) const;
  uint64_t get(lir::IntKey key) const;
  std::string_view get(lir::StringKey key) const;
  // Fills `bytes` as far as the blob goes. False when the key is absent.
  bool get(lir::BlobKey key, std::span<std::byte> bytes) const;

  void set(lir::BoolKey key, bool value = true);
  void set(lir::IntKey key, uint64_t value);
  void set(lir::StringKey key, std::string_view value);
  void set(lir::BlobKey key, std::span<const std::byte> bytes);

  // Copies the key and the text.
  void put(const Entry& entry);
  const Entry* find(std::string_view key) const;
  // In the order in which the keys were first set.
  std::span<const Entry> entries() const { return entries_; }

 private:
  ArenaVector<Entry> entries_;
};

// Puts every entry of `from` into `to`, in order, over any of the same key.
void cmpbep_metadata_copy(cmpbep_metadata& to, const cmpbep_metadata& from);

}  // namespace quor
