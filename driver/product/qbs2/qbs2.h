// Reads, writes and prints QBS2 containers.

#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qbs2/chunks.h"
#include "qbs2/stream.h"

namespace quor {

// Builds the tree of a container from a read stream, with memory from the stream's `alloc`; nothing is ever freed and
// the tree does not point into the input. The input may be hostile. After success `position` stands just past the
// container; after a failure `root` may be a partly filled tree that must not be used.
Result cmpbe_qbs2_read(cmpbe_qbs2_stream& stream, cmpbe_chunk_QBS2*& root);

// True when the bytes open with a container's header whose size covers exactly the rest of them. What the container
// holds is left to `cmpbe_qbs2_read`.
bool cmpbe_qbs2_is_container(std::span<const u8> bytes);

// Serialises a tree, without its memory-only records. A null root writes nothing. A tree that cannot be written leaves
// in the stream what was written before the failure, which is not a container. The stream takes the bytes in one
// piece, so a buffer that cannot grow to hold them is left as it was.
Result cmpbe_qbs2_write(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2* root);

// The payload size of the chunk inside a TYPE chunk.
u32 cmpbe_qbs2_symbol_size(const cmpbe_chunk_TYPE& type);

// Prints a tree to a buffer stream as initialisers that rebuild it as constant data, the root under the name `QBS2`.
Result cmpbe_qbs2_to_c(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2& root);
// Appends one formatted piece of at most 1023 characters, and keeps the text terminated.
[[gnu::format(printf, 2, 3)]] Result cmpbe_qbs2_dump_buffer(cmpbe_qbs2_stream& stream, const char* format, ...);
// The number in the names printed for the record at `address`. Numbers are given out for the life of the process.
u32 cmpbe_qbs2_dump_index_of(const void* address);

// A tree with the memory it lives in, for callers that have no pool of their own.
class Qbs2Container {
 public:
  // Replaces the tree by that of `bytes`.
  Result read(std::span<const u8> bytes);

  // Null unless the last read succeeded.
  cmpbe_chunk_QBS2* root() const { return root_; }
  // The length of the container that was read, which may be less than the input's.
  u32 length() const { return length_; }
  // The message of the last failure; some failures have none.
  const std::string& error() const { return error_; }

 private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::span<std::byte> unused_;
  cmpbe_chunk_QBS2* root_ = nullptr;
  u32 length_ = 0;
  std::string error_;

  void* allocate(size_t size);
};

// Appends the container of `root` to `bytes`. `error`, when given, receives the message of a failure.
Result cmpbe_qbs2_write(std::vector<u8>& bytes, const cmpbe_chunk_QBS2& root, std::string* error = nullptr);

}  // namespace quor
