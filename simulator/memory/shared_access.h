#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quor::sim {

// Warps on several host threads may reach one address at once, and a shader may mix plain and atomic messages there.
// The GPU orders none of these accesses, but for the host each must be an access of its own and no data race. These
// copy through relaxed atomic accesses, in the pieces that the core's memory port uses: each piece the widest of 8, 4,
// 2 and 1 bytes that is aligned where it starts and fits in what is left. An aligned access of 1, 2, 4 or 8 bytes is
// one piece, and costs what a plain one does.
namespace shared_access {

constexpr size_t kWidestPiece = sizeof(uint64_t);

inline size_t piece_size(const uint8_t* host, size_t left) {
  auto address = reinterpret_cast<uintptr_t>(host);
  size_t alignment = address % kWidestPiece == 0 ? kWidestPiece : size_t{1} << std::countr_zero(address);
  return std::min(alignment, std::bit_floor(left));
}

// The host memory behind GPU memory is writable even where the GPU may only read it, and a relaxed atomic load writes
// nothing.
template <typename T>
std::atomic_ref<T> cell(const uint8_t* host) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<uint8_t*>(host)));
}

enum class Direction { Load, Store };

template <typename T, Direction kDirection>
void copy_piece(uint8_t* to, const uint8_t* from) {
  T value;
  if constexpr (kDirection == Direction::Load) {
    value = cell<T>(from).load(std::memory_order_relaxed);
    std::memcpy(to, &value, sizeof value);
  } else {
    std::memcpy(&value, from, sizeof value);
    cell<T>(to).store(value, std::memory_order_relaxed);
  }
}

template <Direction kDirection>
void copy_in_pieces(uint8_t* to, const uint8_t* from, size_t size) {
  while (size) {
    size_t piece = piece_size(kDirection == Direction::Load ? from : to, size);
    switch (piece) {
      case sizeof(uint64_t): copy_piece<uint64_t, kDirection>(to, from); break;
      case sizeof(uint32_t): copy_piece<uint32_t, kDirection>(to, from); break;
      case sizeof(uint16_t): copy_piece<uint16_t, kDirection>(to, from); break;
      default: copy_piece<uint8_t, kDirection>(to, from); break;
    }
    to += piece;
    from += piece;
    size -= piece;
  }
}

// The one piece of an aligned access of `kBytes`, or void.
template <size_t kBytes>
using Piece = std::conditional_t<
    kBytes == 8, uint64_t,
    std::conditional_t<kBytes == 4, uint32_t,
                       std::conditional_t<kBytes == 2, uint16_t, std::conditional_t<kBytes == 1, uint8_t, void>>>>;

}  // namespace shared_access

// Copies `kBytes` of GPU memory that other threads may write at `from` to private memory at `to`.
template <size_t kBytes>
void load_shared(void* to, const uint8_t* from) {
  using namespace shared_access;
  if constexpr (!std::is_void_v<Piece<kBytes>>) {
    if (reinterpret_cast<uintptr_t>(from) % kBytes == 0)
      return copy_piece<Piece<kBytes>, Direction::Load>(static_cast<uint8_t*>(to), from);
  }
  copy_in_pieces<Direction::Load>(static_cast<uint8_t*>(to), from, kBytes);
}

// Copies `kBytes` of private memory at `from` to GPU memory that other threads may reach at `to`.
template <size_t kBytes>
void store_shared(uint8_t* to, const void* from) {
  using namespace shared_access;
  if constexpr (!std::is_void_v<Piece<kBytes>>) {
    if (reinterpret_cast<uintptr_t>(to) % kBytes == 0)
      return copy_piece<Piece<kBytes>, Direction::Store>(to, static_cast<const uint8_t*>(from));
  }
  copy_in_pieces<Direction::Store>(to, static_cast<const uint8_t*>(from), kBytes);
}

// The same for a size known only when running; words come first.
inline void load_shared(void* to, const uint8_t* from, size_t size) {
  if (size == sizeof(uint32_t)) return load_shared<sizeof(uint32_t)>(to, from);
  shared_access::copy_in_pieces<shared_access::Direction::Load>(static_cast<uint8_t*>(to), from, size);
}

inline void store_shared(uint8_t* to, const void* from, size_t size) {
  if (size == sizeof(uint32_t)) return store_shared<sizeof(uint32_t)>(to, from);
  shared_access::copy_in_pieces<shared_access::Direction::Store>(to, static_cast<const uint8_t*>(from), size);
}

}  // namespace quor::sim
