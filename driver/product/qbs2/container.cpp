/*
 * Keeps a parsed container together with its memory, and lets the stream writer append to a byte
 * vector. Both directions hand the stream captureless callbacks that find their object through
 * `context`. Parsing draws its records from the container's own blocks, which are released
 * together, so pointers into the tree die with the next read or with the container.
 */
#include <algorithm>
#include <new>

#include "cutils/bits.h"
#include "qbs2/qbs2.h"
#include "qbs2/schema.h"

namespace quor {

// Cuts requests off the front of the newest block. A request of 13 bytes takes 16 where pointers
// have 8, and one of 10000 gets a block of its own size; what was left of the block before is
// given up. Growing `blocks_` moves only the owning pointers, so earlier results stay valid.
void* Qbs2Container::allocate(size_t size) {
  constexpr size_t kBlockSize = 8 * kKiB;
  size = align_up(size, alignof(void*));
  if (size > unused_.size()) {
    size_t block_size = std::max(size, kBlockSize);
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[block_size]);
    if (!block) return nullptr;
    unused_ = {block.get(), block_size};
    blocks_.push_back(std::move(block));
  }
  void* memory = unused_.data();
  unused_ = unused_.subspan(size);
  return memory;
}

bool cmpbe_qbs2_is_container(std::span<const u8> bytes) {
  using qbs2::kHeaderSize;
  // Also keeps the subtraction below from wrapping around.
  if (bytes.size() < kHeaderSize) return false;
  u32 tag = load_unaligned<u32>(bytes.data());
  u32 size = load_unaligned<u32>(bytes.data() + sizeof tag);
  return tag == qbs2::schema_of(qbs2::Chunk::QBS2).tag() && size == bytes.size() - kHeaderSize;
}

Result Qbs2Container::read(std::span<const u8> bytes) {
  *this = {};
  if (bytes.size() > UINT32_MAX) return Result::BadInput;
  auto alloc = [](void* self, size_t size) { return static_cast<Qbs2Container*>(self)->allocate(size); };
  auto error = [](const cmpbe_qbs2_stream& stream, Result, const char* message) {
    static_cast<Qbs2Container*>(stream.context)->error_ = message;
  };
  cmpbe_qbs2_stream stream{.context = this};
  cmpbe_qbs2_reader_init(stream, alloc, nullptr, error, bytes.data(), bytes.size());
  cmpbe_chunk_QBS2* root = nullptr;
  TRY(cmpbe_qbs2_read(stream, root));
  // Set only after success; a failed read leaves the null from the reset above.
  root_ = root;
  length_ = stream.position;
  return Result::Ok;
}

Result cmpbe_qbs2_write(std::vector<u8>& bytes, const cmpbe_chunk_QBS2& root, std::string* error) {
  struct Output {
    std::vector<u8>& bytes;
    std::string* error;
  } output{bytes, error};
  auto sink = [](void* context, void*, const void* source, size_t count, u32) {
    std::vector<u8>& bytes = static_cast<Output*>(context)->bytes;
    bytes.insert(bytes.end(), static_cast<const u8*>(source), static_cast<const u8*>(source) + count);
  };
  auto report = [](const cmpbe_qbs2_stream& stream, Result, const char* message) {
    if (std::string* error = static_cast<Output*>(stream.context)->error) *error = message;
  };
  cmpbe_qbs2_stream stream{.context = &output};
  TRY(cmpbe_qbs2_callback_writer_init(stream, sink, report));
  return cmpbe_qbs2_write(stream, &root);
}

}  // namespace quor
