// A hash table from strings to pointers, in an arena. Keys are not copied: they must live as long as the table.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/shader/support/mempool.h"

namespace quor {

// A key with a negative length is never read, and equals only itself.
struct essl_dict_key {
  const char* text = nullptr;
  int32_t length = 0;

  essl_dict_key() = default;
  essl_dict_key(const char* text, int32_t length) : text(text), length(length) {}
  essl_dict_key(std::string_view key) : text(key.data() ? key.data() : ""), length(static_cast<int32_t>(key.size())) {}
  essl_dict_key(const char* key) : essl_dict_key(std::string_view(key)) {}

  std::string_view view() const { return {text, static_cast<size_t>(length < 0 ? 0 : length)}; }
};

struct essl_dict {
  struct Slot {
    uint64_t hash;
    essl_dict_key key;
    void* value;
  };

  uint32_t used = 0;  // Live entries and tombstones.
  uint32_t live = 0;
  uint32_t mask = 0;
  Slot* slots = nullptr;
  essl_mempool* arena = nullptr;
};

struct essl_dict_iter {
  const essl_dict* dict;
  uint32_t next_slot;
};

[[nodiscard]] bool _essl_dict_init(essl_dict& dict, essl_mempool& arena);
essl_dict* _essl_dict_new(essl_mempool& arena);

// Replaces the value of a key that is present. False when the table could not grow.
[[nodiscard]] bool _essl_dict_insert(essl_dict& dict, essl_dict_key key, void* value);

// Null when the key is absent.
void* _essl_dict_lookup(const essl_dict& dict, essl_dict_key key);
bool _essl_dict_has_key(const essl_dict& dict, essl_dict_key key);
// Makes `dict` hold the entries of `from`, in a slot array of its own arena. False when that could not be had.
[[nodiscard]] bool _essl_dict_assign(essl_dict& dict, const essl_dict& from);
bool _essl_dict_remove(essl_dict& dict, essl_dict_key key);
inline uint32_t _essl_dict_count(const essl_dict& dict) { return dict.live; }

inline void _essl_dict_iter_init(essl_dict_iter& iter, const essl_dict& dict) { iter = {&dict, 0}; }

// The next key in slot order, with its value if `value_out` is given. Null at the end.
const essl_dict_key* _essl_dict_iter_next(essl_dict_iter& iter, void** value_out);

// An essl_dict of pointers to T that throws std::bad_alloc, as the typed members of the arena do.
template <typename T>
class StringMap {
 public:
  explicit StringMap(essl_mempool& arena) {
    if (!_essl_dict_init(dict_, arena)) throw std::bad_alloc();
  }

  void insert(std::string_view key, T* value) {
    if (!_essl_dict_insert(dict_, key, const_cast<std::remove_const_t<T>*>(value))) throw std::bad_alloc();
  }
  T* find(std::string_view key) const { return static_cast<T*>(_essl_dict_lookup(dict_, key)); }
  bool contains(std::string_view key) const { return _essl_dict_has_key(dict_, key); }
  bool remove(std::string_view key) { return _essl_dict_remove(dict_, key); }
  // The entries of `from` in place of this one's; the values are shared.
  void assign(const StringMap& from) {
    if (!_essl_dict_assign(dict_, from.dict_)) throw std::bad_alloc();
  }
  uint32_t size() const { return dict_.live; }

  // Calls `visit(key, value)` in slot order.
  template <typename Visitor>
  void for_each(Visitor visit) const {
    essl_dict_iter iter;
    _essl_dict_iter_init(iter, dict_);
    void* value;
    while (const essl_dict_key* key = _essl_dict_iter_next(iter, &value)) visit(key->view(), static_cast<T*>(value));
  }

 private:
  essl_dict dict_;
};

}  // namespace quor
