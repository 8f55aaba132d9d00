// A hash table from strings to pointers, in an arena.
#include "compiler/shader/support/dict.h"

#include <algorithm>

#include "cutils/golden_ratio_mixer.h"

namespace quor {
namespace {

using Slot = essl_dict::Slot;

// Slot counts must be powers of two: `mask` is the count less one and cuts an index down to the
// table. Doubling keeps this so.
constexpr uint32_t kInitialSlots = 32;
constexpr uint64_t kHashSeed = 1337;
// Recognised by its address, not its characters, so a caller's key with the same text still counts
// as live.
constexpr char kTombstone[] = "<dummy>";

bool is_empty(const Slot& slot) { return slot.key.text == nullptr; }
bool is_tombstone(const Slot& slot) { return slot.key.text == kTombstone; }
bool is_live(const Slot& slot) { return !is_empty(slot) && !is_tombstone(slot); }

// Numbered names, such as generators emit, would collide under a small factor and fill one long run of slots.
uint64_t hash_of(essl_dict_key key) {
  GoldenRatioMixer hash(kHashSeed);
  // A key of negative length views as empty, so all such keys share one hash and only keys_equal
  // tells them apart, by pointer.
  for (unsigned char byte : key.view()) hash.mix(byte);
  return hash.value();
}

bool keys_equal(essl_dict_key a, essl_dict_key b) {
  if (a.length < 0 || b.length < 0) return a.text == b.text;
  return a.view() == b.view();
}

// The slot of the key if it is present, else the one it would go into.
Slot& probe(const essl_dict& dict, essl_dict_key key, uint64_t hash) {
  // A tombstone does not end the search, since the key may lie further along the run. Only an
  // empty slot proves it absent, so at least one must remain.
  Slot* first_tombstone = nullptr;
  for (uint64_t index = hash;; ++index) {
    Slot& slot = dict.slots[index & dict.mask];
    if (is_empty(slot)) return first_tombstone ? *first_tombstone : slot;
    if (is_tombstone(slot)) {
      if (!first_tombstone) first_tombstone = &slot;
    } else if (slot.hash == hash && keys_equal(slot.key, key)) {
      return slot;
    }
  }
}

bool resize(essl_dict& dict, uint32_t slot_count) {
  auto* slots = static_cast<Slot*>(_essl_mempool_alloc(*dict.arena, size_t{slot_count} * sizeof(Slot)));
  if (!slots) return false;
  std::span<const Slot> old_slots(dict.slots, dict.slots ? dict.mask + 1 : 0);
  dict.slots = slots;
  dict.mask = slot_count - 1;
  // Tombstones are not carried over, so only live entries count as used in the new array. The old
  // array stays in the arena.
  dict.used = dict.live;
  for (const Slot& slot : old_slots) {
    if (is_live(slot)) probe(dict, slot.key, slot.hash) = slot;
  }
  return true;
}

// True from five eighths full, tombstones included: with 32 slots, at the 20th used one.
bool is_crowded(const essl_dict& dict) { return uint64_t{dict.used} * 8 >= (uint64_t{dict.mask} + 1) * 5; }

}  // namespace

bool _essl_dict_init(essl_dict& dict, essl_mempool& arena) {
  dict = {.arena = &arena};
  return resize(dict, kInitialSlots);
}

essl_dict* _essl_dict_new(essl_mempool& arena) {
  auto* dict = static_cast<essl_dict*>(_essl_mempool_alloc(arena, sizeof(essl_dict)));
  return dict && _essl_dict_init(*dict, arena) ? dict : nullptr;
}

bool _essl_dict_insert(essl_dict& dict, essl_dict_key key, void* value) {
  uint64_t hash = hash_of(key);
  Slot& slot = probe(dict, key, hash);
  if (is_live(slot)) {
    slot.value = value;
    return true;
  }
  // A table that could not grow keeps its last empty slot, which ends every probe.
  if (is_empty(slot) && dict.used == dict.mask) return false;
  // Reusing a tombstone leaves `used` alone, as that slot was already counted.
  dict.used += is_empty(slot);
  ++dict.live;
  slot = {hash, key, value};
  // When growing fails here, the entry is nevertheless stored and can be found, although the
  // result is false.
  return !is_crowded(dict) || resize(dict, (dict.mask + 1) * 2);
}

void* _essl_dict_lookup(const essl_dict& dict, essl_dict_key key) { return probe(dict, key, hash_of(key)).value; }

bool _essl_dict_has_key(const essl_dict& dict, essl_dict_key key) { return is_live(probe(dict, key, hash_of(key))); }

bool _essl_dict_assign(essl_dict& dict, const essl_dict& from) {
  const size_t slot_count = size_t{from.mask} + 1;
  auto* slots = static_cast<Slot*>(_essl_mempool_alloc(*dict.arena, slot_count * sizeof(Slot)));
  if (!slots) return false;
  // With the same mask every entry keeps its slot, so nothing is rehashed. The key texts are
  // shared with `from`.
  std::copy_n(from.slots, slot_count, slots);
  dict.slots = slots;
  dict.mask = from.mask;
  dict.used = from.used;
  dict.live = from.live;
  return true;
}

bool _essl_dict_remove(essl_dict& dict, essl_dict_key key) {
  Slot& slot = probe(dict, key, hash_of(key));
  if (!is_live(slot)) return false;
  // Emptying the slot would cut off keys further along the run. The null value is what a lookup
  // that ends on this slot returns.
  slot = {0, kTombstone, nullptr};
  --dict.live;
  return true;
}

const essl_dict_key* _essl_dict_iter_next(essl_dict_iter& iter, void** value_out) {
  if (value_out) *value_out = nullptr;
  while (iter.next_slot <= iter.dict->mask) {
    const Slot& slot = iter.dict->slots[iter.next_slot++];
    if (!is_live(slot)) continue;
    if (value_out) *value_out = slot.value;
    return &slot.key;
  }
  return nullptr;
}

}  // namespace quor
