// Writes and reads the chunks of the program binary container: their tags, lengths and padding, and the words of the
// fixed payloads.

#include "compiler/opencl/binary/container.h"

#include "compiler/opencl/binary/untrusted_ir.h"

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>

#include <cstring>

namespace quor {
namespace {

// The first letter goes into the lowest byte, so append_word writes a tag in reading order; "CLCC"
// is 0x43434C43. The array bound admits exactly four letters and their NUL.
constexpr uint32_t make_tag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kHeaderTag = make_tag("CLCC");
constexpr uint32_t kStringsTag = make_tag("STRT");
constexpr uint32_t kEndTag = make_tag("TERM");
constexpr uint32_t kSourceTag = make_tag("CLCS");
constexpr uint32_t kModuleTag = make_tag("LLVM");
constexpr uint32_t kBinaryTag = make_tag("QBSX");
constexpr uint32_t kKernelTag = make_tag("KRNL");
constexpr uint32_t kLibraryTag = make_tag("LIBR");
constexpr uint32_t kKnownTags[] = {kHeaderTag, kEndTag,    kStringsTag, kModuleTag,
                                   kBinaryTag, kKernelTag, kLibraryTag, kSourceTag};

// Written into the header; the reader takes this version and higher ones.
constexpr uint32_t kVersion = 4;
constexpr size_t kWord = sizeof(uint32_t);
constexpr size_t kChunkHeaderBytes = 2 * kWord;
constexpr size_t kSmallestContainer = 28;
constexpr llvm::StringLiteral kAnyOptions = "*";
constexpr llvm::StringLiteral kBufferName = "<binary>";

// The words of each fixed payload.
namespace header {
// The enumerators are word indices, and the last one, Words, is their count: a header payload has
// 3 words, or 12 bytes. The writer must append the words in this same order.
enum : size_t { ChunkCount, Version, StringsChunk, Words };
}
namespace kernel_record {
enum : size_t { DeviceKind, AddressBits, Options, Variant, Name, Chain, Attributes, Words };
}
namespace library_record {
enum : size_t { DeviceKind, AddressBits, Options, Module, Words };
}
namespace module_record {
// Link is the number of the next chunk in the chain, or 0 at its end. The bitcode follows these
// two words, so the reader asks for a minimum size here, but for an exact one with kernel and
// library records.
enum : size_t { Kind, Link, Words };
}
namespace binary_record {
enum : size_t { Link, Words };
}

// Rounds up to whole words: 5 gives 8, while 0 and 8 stay as they are.
size_t padded(size_t bytes) { return (bytes + kWord - 1) / kWord * kWord; }

// Building the bytes by shifts gives the same container on a host of either byte order.
void append_word(std::vector<uint8_t>& bytes, uint32_t word) {
  uint8_t little[kWord];
  for (size_t index = 0; index < kWord; ++index) little[index] = uint8_t(word >> (8 * index));
  bytes.insert(bytes.end(), little, little + kWord);
}

// The index counts words, not bytes. Nothing is checked here, so the caller must know that the
// span holds the whole word.
uint32_t word_at(std::span<const uint8_t> bytes, size_t index) {
  uint32_t word = 0;
  for (size_t byte = 0; byte < kWord; ++byte) word |= uint32_t(bytes[index * kWord + byte]) << (8 * byte);
  return word;
}

std::string kernel_key(const clcc_container_target& target, std::string_view name, std::string_view variant) {
  // NUL cannot stand in any of the parts, so the parts never run into each other.
  std::string key = "vestrel";
  // With the separators, the name "ab" with variant "c" and the name "a" with variant "bc" give
  // different keys.
  for (std::string_view part : {std::to_string(target.device_kind), std::to_string(target.address_bits),
                                std::string(target.options), std::string(name), std::string(variant)}) {
    key += '\0';
    key += part;
  }
  return key;
}

}  // namespace

// The header has to be chunk 1. Its payload stays empty until write knows the counts.
clcc_container_writer::clcc_container_writer() { chunks_.push_back({kHeaderTag, {}}); }

// Returns the byte offset of the text in the string table and stores equal texts once. After
// "fast" at offset 0, the next new text starts at 5. The text must not contain a NUL, where
// string_at would end it.
uint32_t clcc_container_writer::intern(std::string_view text) {
  auto [entry, inserted] = string_offsets_.try_emplace(llvm::StringRef(text.data(), text.size()), 0);
  if (!inserted) return entry->second;
  entry->second = static_cast<uint32_t>(strings_.size());
  strings_.append(text);
  strings_.push_back('\0');
  return entry->second;
}

// Numbers start at 1, so that 0 can mean that there is no chunk.
uint32_t clcc_container_writer::add_chunk(uint32_t tag, std::vector<uint8_t> payload) {
  chunks_.push_back({tag, std::move(payload)});
  return static_cast<uint32_t>(chunks_.size());
}

// Modules are told apart by address: one that was added must stay alive and unchanged as long as
// the writer takes more. A repeated call returns the first chunk, with the link it was given then.
uint32_t clcc_container_writer::add_module(clcc_module_kind kind, const llvm::Module& module, uint32_t link) {
  if (auto found = module_chunks_.find(&module); found != module_chunks_.end()) return found->second;
  std::vector<uint8_t> payload;
  append_word(payload, static_cast<uint32_t>(kind));
  append_word(payload, link);
  std::string bitcode;
  llvm::raw_string_ostream stream(bitcode);
  llvm::WriteBitcodeToFile(module, stream);
  stream.flush();
  payload.insert(payload.end(), bitcode.begin(), bitcode.end());
  return module_chunks_[&module] = add_chunk(kModuleTag, std::move(payload));
}

// Binaries too are recognised by address, so the bytes must stay where they are between calls.
uint32_t clcc_container_writer::add_binary(std::span<const uint8_t> binary, uint32_t link) {
  if (auto found = binary_chunks_.find(binary.data()); found != binary_chunks_.end()) return found->second;
  std::vector<uint8_t> payload;
  append_word(payload, link);
  payload.insert(payload.end(), binary.begin(), binary.end());
  return binary_chunks_[binary.data()] = add_chunk(kBinaryTag, std::move(payload));
}

bool clcc_container_writer::add_kernel(const clcc_container_target& target, std::string_view name,
                                       std::string_view variant, const llvm::Module* library,
                                       const llvm::Module* program, const llvm::Module* kernel,
                                       std::span<const uint8_t> binary, std::string_view attributes) {
  // A duplicate is turned away before anything is added, so a false result leaves the container as
  // it was.
  if (!kernel_keys_.insert(kernel_key(target, name, variant)).second) return false;
  uint32_t chain = 0;
  // The order builds the chain from its end: each module links to the one before it, and a null
  // one is skipped. In a new container, with all parts given, the library is chunk 2 with link 0,
  // the program 3, the kernel 4 and the binary 5 with link 4. The record then names 5 as the head.
  const std::pair<clcc_module_kind, const llvm::Module*> modules[] = {
      {clcc_module_kind::Library, library}, {clcc_module_kind::Program, program}, {clcc_module_kind::Kernel, kernel}};
  for (auto [kind, module] : modules) {
    if (module) chain = add_module(kind, *module, chain);
  }
  if (!binary.empty()) chain = add_binary(binary, chain);
  std::vector<uint8_t> payload;
  append_word(payload, target.device_kind);
  append_word(payload, target.address_bits);
  append_word(payload, intern(target.options));
  append_word(payload, intern(variant));
  append_word(payload, intern(name));
  append_word(payload, chain);
  append_word(payload, intern(attributes));
  add_chunk(kKernelTag, std::move(payload));
  return true;
}

// A container holds one library record at most. Without a module the record is still written, with
// chunk 0. A library that add_kernel has already stored is shared, not written again.
bool clcc_container_writer::add_library(const clcc_container_target& target, const llvm::Module* module) {
  if (has_library_) return false;
  has_library_ = true;
  uint32_t chunk = module ? add_module(clcc_module_kind::Library, *module, 0) : 0;
  std::vector<uint8_t> payload;
  append_word(payload, target.device_kind);
  append_word(payload, target.address_bits);
  append_word(payload, intern(target.options));
  append_word(payload, chunk);
  add_chunk(kLibraryTag, std::move(payload));
  return true;
}

// To be called once, after the last addition, because it appends the string table and the end
// chunk to the list. With nothing added the header is chunk 1, the strings are 2 and the end is 3,
// so the header says 3 chunks with the strings in chunk 2.
std::vector<uint8_t> clcc_container_writer::write() {
  add_chunk(kStringsTag, std::vector<uint8_t>(strings_.begin(), strings_.end()));
  uint32_t count = add_chunk(kEndTag, {});
  // Taken after both additions, since growing the list may move its elements and leave the
  // reference dangling.
  std::vector<uint8_t>& header = chunks_.front().payload;
  header.clear();
  append_word(header, count);
  append_word(header, kVersion);
  append_word(header, count - 1);
  std::vector<uint8_t> bytes;
  for (size_t index = 0; index < chunks_.size(); ++index) {
    append_word(bytes, chunks_[index].tag);
    append_word(bytes, static_cast<uint32_t>(chunks_[index].payload.size()));
    bytes.insert(bytes.end(), chunks_[index].payload.begin(), chunks_[index].payload.end());
    // The length field gives the payload without its padding. The last chunk gets none, as read
    // expects the data to end right behind it.
    if (index + 1 < chunks_.size()) bytes.resize(padded(bytes.size()));
  }
  return bytes;
}

// The reader keeps spans into `bytes` and copies no chunks, so the buffer must outlive it.
std::unique_ptr<clcc_container_reader> clcc_container_reader::open(std::span<const uint8_t> bytes) {
  auto reader = std::make_unique<clcc_container_reader>();
  if (!reader->read(bytes)) return nullptr;
  return reader;
}

const clcc_container_reader::Chunk* clcc_container_reader::chunk(uint32_t number) const {
  return number == 0 || number > chunks_.size() ? nullptr : &chunks_[number - 1];
}

// Gives nothing for an offset beyond the table or a text whose NUL is missing, so the copy never
// runs past the table.
std::optional<std::string> clcc_container_reader::string_at(uint32_t offset) const {
  if (offset >= strings_.size()) return std::nullopt;
  const uint8_t* start = strings_.data() + offset;
  const void* end = std::memchr(start, 0, strings_.size() - offset);
  if (!end) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
}

bool clcc_container_reader::read(std::span<const uint8_t> bytes) {
  // The size check also covers the three header words read next, which end at byte 20. Whether the
  // first chunk really is that long is checked after the walk.
  if (bytes.size() < kSmallestContainer || !bytes.data() || word_at(bytes, 0) != kHeaderTag) return false;
  std::span<const uint8_t> first = bytes.subspan(kChunkHeaderBytes);
  uint32_t count = word_at(first, header::ChunkCount);
  uint32_t strings_chunk = word_at(first, header::StringsChunk);
  if (word_at(first, header::Version) < kVersion || strings_chunk == 0 || count == 0 || strings_chunk > count)
    return false;
  size_t offset = 0;
  // The loop condition guarantees that a chunk header fits, so the subtraction in the length check
  // cannot wrap around.
  while (chunks_.size() < count && offset + kChunkHeaderBytes <= bytes.size()) {
    uint32_t tag = word_at(bytes.subspan(offset), 0);
    uint32_t length = word_at(bytes.subspan(offset), 1);
    if (!std::ranges::count(kKnownTags, tag) || length > bytes.size() - offset - kChunkHeaderBytes) return false;
    chunks_.push_back({tag, bytes.subspan(offset + kChunkHeaderBytes, length)});
    offset += kChunkHeaderBytes + length;
    // Padding can carry the offset past the end of the data; the loop then stops with too few
    // chunks and the container is refused.
    if (chunks_.size() < count) offset = padded(offset);
  }
  if (chunks_.size() < count || offset != bytes.size()) return false;
  // The strings chunk number was found to lie between 1 and the count, so chunk cannot return null
  // here.
  if (chunks_.front().tag != kHeaderTag || chunks_.front().payload.size() < header::Words * kWord ||
      chunks_.back().tag != kEndTag || chunk(strings_chunk)->tag != kStringsTag)
    return false;
  strings_ = chunk(strings_chunk)->payload;

  bool has_source = false;
  // A second pass is needed because the writer puts the string table behind the records that refer
  // to it.
  for (const Chunk& each : chunks_) {
    if (each.tag == kSourceTag) {
      if (std::exchange(has_source, true)) return false;
      source_.assign(each.payload.begin(), each.payload.end());
    } else if (each.tag == kKernelTag && each.payload.size() == kernel_record::Words * kWord) {
      std::optional<std::string> options = string_at(word_at(each.payload, kernel_record::Options));
      std::optional<std::string> variant = string_at(word_at(each.payload, kernel_record::Variant));
      std::optional<std::string> name = string_at(word_at(each.payload, kernel_record::Name));
      std::optional<std::string> attributes = string_at(word_at(each.payload, kernel_record::Attributes));
      if (!options || !variant || !name || !attributes) continue;
      kernels_.push_back({{word_at(each.payload, kernel_record::DeviceKind),
                           word_at(each.payload, kernel_record::AddressBits), *options},
                          *variant,
                          *name,
                          word_at(each.payload, kernel_record::Chain),
                          *attributes});
    } else if (each.tag == kLibraryTag && each.payload.size() == library_record::Words * kWord) {
      std::optional<std::string> options = string_at(word_at(each.payload, library_record::Options));
      // Unlike a kernel, a library with unreadable options is kept, with empty ones.
      libraries_.push_back({{word_at(each.payload, library_record::DeviceKind),
                             word_at(each.payload, library_record::AddressBits), options.value_or("")},
                            word_at(each.payload, library_record::Module)});
    }
  }
  return true;
}

// The first kernel for the device kind and address size decides, even if later ones have other
// options. The wildcard gives no options, just as if no kernel matched.
std::optional<std::string> clcc_container_reader::first_options(uint32_t device_kind, uint32_t address_bits) const {
  for (const Kernel& kernel : kernels_) {
    if (kernel.target.device_kind != device_kind || kernel.target.address_bits != address_bits) continue;
    if (kernel.target.options == kAnyOptions) return std::nullopt;
    return kernel.target.options;
  }
  return std::nullopt;
}

// Follows the links from the head and returns a chunk number, or 0 if the kind is not there. With
// binary 5, kernel 4, program 3 and library 2, asking for the program passes 5 and 4 and returns
// 3.
uint32_t clcc_container_reader::find_chain(const Kernel& kernel, clcc_module_kind kind) const {
  uint32_t number = kernel.chain;
  // A chain visits each chunk once at most, so that a loop in the links ends.
  for (size_t visited = 0; visited < chunks_.size(); ++visited) {
    const Chunk* current = chunk(number);
    if (!current) return 0;
    if (current->tag == kModuleTag && current->payload.size() >= module_record::Words * kWord) {
      if (word_at(current->payload, module_record::Kind) == static_cast<uint32_t>(kind)) return number;
      number = word_at(current->payload, module_record::Link);
    } else if (current->tag == kBinaryTag && current->payload.size() >= binary_record::Words * kWord) {
      // A binary has no kind word, so it answers only to Any; for other kinds the walk goes on to
      // what it links to.
      if (kind == clcc_module_kind::Any) return number;
      number = word_at(current->payload, binary_record::Link);
    } else {
      return 0;
    }
  }
  return 0;
}

// Looks at the head of the chain only, where add_kernel puts the binary. No value means that the
// kernel has none, which differs from an empty span.
std::optional<std::span<const uint8_t>> clcc_container_reader::binary(const Kernel& kernel) const {
  const Chunk* head = chunk(kernel.chain);
  if (!head || head->tag != kBinaryTag || head->payload.size() < binary_record::Words * kWord) return std::nullopt;
  return head->payload.subspan(binary_record::Words * kWord);
}

// The number usually comes from find_chain, whose 0 for a missing module ends up as null here.
std::unique_ptr<llvm::Module> clcc_container_reader::module(uint32_t number, llvm::LLVMContext& context) const {
  const Chunk* found = chunk(number);
  if (!found || found->tag != kModuleTag || found->payload.size() < module_record::Words * kWord) return nullptr;
  std::span<const uint8_t> bitcode = found->payload.subspan(module_record::Words * kWord);
  llvm::StringRef text(reinterpret_cast<const char*>(bitcode.data()), bitcode.size());
  return clcc_parse_untrusted_bitcode(llvm::MemoryBufferRef(text, kBufferName), context);
}

}  // namespace quor
