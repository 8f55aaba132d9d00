// The named attributes of a module, a function or a symbol.
#include "compiler/shader/lir/metadata.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace quor {

using namespace lir;
using Entry = cmpbep_metadata::Entry;

namespace {
// A blob is a string of this sign and two hexadecimal digits for each byte.
constexpr char kBlobSign = '$';
}  // namespace

// Keeps a dictionary of named values as one flat list, searched from the front, so a lookup takes
// time in proportion to the number of keys. The typed setters all end in `put` and the typed
// getters all start at `find`. Booleans share the number field with integers, and a blob travels
// as text. Keys and texts are copied into the arena of the list's allocator, so a caller's buffers
// may go once a setter returns.
cmpbep_metadata* cmpbep_metadata_new(essl_mempool& arena) { return arena.make<cmpbep_metadata>(arena); }

// The result points into the list itself, so it should not be held across a `put` that adds a key.
const cmpbep_metadata::Entry* cmpbep_metadata::find(std::string_view key) const {
  const auto entry = std::ranges::find(entries_, key, &Entry::key);
  return entry == entries_.end() ? nullptr : &*entry;
}

void cmpbep_metadata::put(const Entry& entry) {
  essl_mempool& arena = *entries_.get_allocator().pool;
  auto stored = std::ranges::find(entries_, entry.key, &Entry::key);
  // Only a new key is copied; a known one keeps its place and its text, and just the value below
  // is replaced.
  if (stored == entries_.end()) stored = entries_.insert(stored, {.key = _essl_string_dup(arena, entry.key)});
  stored->kind = entry.kind;
  stored->number = entry.number;
  // Other kinds get an empty text, so nothing of an earlier string stays behind when a key changes
  // its kind.
  stored->text = entry.kind == Entry::Kind::String ? _essl_string_dup(arena, entry.text) : std::string_view();
}

bool cmpbep_metadata_get_bool(const cmpbep_metadata& metadata, BoolKey key) {
  // The integer key made here has the fallback 0, which is what makes an absent flag false.
  return cmpbep_metadata_get_int(metadata, IntKey{key.name}) != 0;
}

uint64_t cmpbep_metadata_get_int(const cmpbep_metadata& metadata, IntKey key) {
  const Entry* entry = metadata.find(key.name);
  return entry ? entry->number : key.fallback;
}

std::string_view cmpbep_metadata_get_string(const cmpbep_metadata& metadata, StringKey key) {
  const Entry* entry = metadata.find(key.name);
  return entry ? entry->text : std::string_view();
}

bool cmpbep_metadata_get_blob(const cmpbep_metadata& metadata, BlobKey key, std::span<std::byte> bytes) {
  const Entry* entry = metadata.find(key.name);
  if (!entry) return false;
  // The text holds the sign and then two digits a byte: "$0aff" has 5 characters, so i = 0 and i =
  // 1 pass and i = 2 stops, as 6 < 5 fails. Bytes past the blob's end keep what the caller had in
  // them.
  for (size_t i = 0; i < bytes.size() && 2 * i + 2 < entry->text.size(); ++i) {
    const char* digits = &entry->text[2 * i + 1];
    uint8_t value = 0;
    std::from_chars(digits, digits + 2, value, 16);
    bytes[i] = std::byte{value};
  }
  return true;
}

void cmpbep_metadata_set_bool(cmpbep_metadata& metadata, BoolKey key, bool value) {
  // A false value must still be written over a key that is present, or an earlier true would
  // remain.
  if (value || metadata.find(key.name)) metadata.put({key.name, Entry::Kind::Bool, value});
}

void cmpbep_metadata_set_int(cmpbep_metadata& metadata, IntKey key, uint64_t value) {
  if (value != key.fallback || metadata.find(key.name)) metadata.put({key.name, Entry::Kind::Int, value});
}

void cmpbep_metadata_set_string(cmpbep_metadata& metadata, StringKey key, std::string_view value) {
  // An empty value is stored too, after which `find` sees the key.
  metadata.put({key.name, Entry::Kind::String, 0, value});
}

void cmpbep_metadata_set_blob(cmpbep_metadata& metadata, BlobKey key, std::span<const std::byte> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(1, kBlobSign);
  for (std::byte byte : bytes) {
    // The high digit goes first, so 0x0a becomes "0a", the order in which the getter reads the
    // pair.
    text += kDigits[std::to_integer<unsigned>(byte) / 16];
    text += kDigits[std::to_integer<unsigned>(byte) % 16];
  }
  cmpbep_metadata_set_string(metadata, StringKey{key.name}, text);
}

void cmpbep_metadata_copy(cmpbep_metadata& to, const cmpbep_metadata& from) {
  // Keys that only `to` has stay, and new ones go behind them.
  for (const cmpbep_metadata::Entry& entry : from.entries()) to.put(entry);
}

}  // namespace quor
