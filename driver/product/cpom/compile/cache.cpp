// A shader's entry holds the outcome of its compile. A program's entry names the binaries of its stages, which are
// stored under their own digests, so that programs can share them and a damaged one is recognised.

#include "cpom/compile/compile.h"

#include <bit>

#include "cpom/device.h"
#include "cpom/mem_stream.h"
#include "cutils/build_info.h"

namespace quor {
namespace {

// The explicit length counts the terminating NUL, so each separator puts six bytes into the hash,
// not five.
constexpr std::string_view kSeparator{"~sep~", sizeof "~sep~"};
// Bounds the size that the application's callback reports before `fetch` allocates a buffer of it.
constexpr long kMaxValueSize = 256 * kMiB;
// A shader's entry: the size of the intermediate, the status and the sizes of the log and of the binary, then the
// binary and the log.
constexpr size_t kShaderEntryHeaderSize = sizeof(uint64_t) + sizeof(uint8_t) + sizeof(uint64_t) + sizeof(uint64_t);
// A program's entry: for each stage the digest of its binary and the stage, then the saved log.
constexpr size_t kStageReferenceSize = sizeof(cutils_sha1_digest) + sizeof(uint32_t);

// Asks for the size with a null buffer, then reads the value into a buffer of that size. An empty
// result stands for a miss, a size out of range or an entry whose size changed between the two
// calls.
std::vector<uint8_t> fetch(const gles_blob_cache& cache, const cutils_sha1_digest& key) {
  long size = cache.get(&key, sizeof key, nullptr, 0, cache.user);
  if (size <= 0 || size > kMaxValueSize) return {};
  std::vector<uint8_t> value(size);
  if (cache.get(&key, sizeof key, value.data(), size, cache.user) != size) value.clear();
  return value;
}

void store(const gles_blob_cache& cache, const cutils_sha1_digest& key, std::span<const uint8_t> value) {
  cache.set(&key, sizeof key, value.data(), value.size(), cache.user);
}

// The digest also covers the build strings that `CacheKey` starts with, so it is not the plain
// SHA-1 of the binary.
cutils_sha1_digest binary_key(std::span<const uint8_t> binary) { return CacheKey().add_bytes(binary).finish(); }

cutils_sha1_digest gles_program_stages_cache_key(const gles_program_stages& stages) {
  CacheKey key;
  for (ProgramStage stage : StageMask::graphics()) {
    if (stages.shaders[stage]) key.add(stages.shaders[stage]->key);
    // Written for a stage without a shader too, so that the same shader key at another stage gives
    // another digest.
    key.add_text(kSeparator);
  }
  key.add(stages.xfb.separate);
  // The NUL ends each name: without it the lists "ab", "c" and "a", "bc" would hash alike.
  for (const std::string& name : stages.xfb.names) key.add_text(name).add('\0');
  key.add_text(kSeparator);
  for (const auto& [name, location] : stages.bindings) key.add_text(name).add('\0').add(location);
  return key.finish();
}

}  // namespace

CacheKey::CacheKey() {
  cutils_sha1_init(sha1_);
  // Seeds every key with the build, so entries written by a build with another version or date are
  // not found.
  add_text(cutils_build_version()).add_text(cutils_build_date());
}

CacheKey& CacheKey::add_bytes(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) cutils_sha1_update(sha1_, bytes.data(), bytes.size());
  return *this;
}

CacheKey& CacheKey::add_text(std::string_view text) { return add_bytes(bytes_of(text)); }

cutils_sha1_digest gles_shader_cache_key(const gles_shader_object& shader) {
  CacheKey key;
  key.add_text(shader.compiled_source.text).add(shader.stage).add<uint32_t>(shader.compiled_source.lengths.size());
  // The same text cut differently gets its own key: "abc" passed as 1 + 2 characters differs from
  // 2 + 1.
  for (int32_t length : shader.compiled_source.lengths) key.add(length);
  return key.add(shader.fast_path_variants).add(shader.robust_access).add(shader.deferred).finish();
}

// Returns false with `shader` untouched unless the whole entry proves sound; a hit leaves the
// intermediate as it was.
bool gles_shader_cache_load(gles_shader_object& shader, const gles_blob_cache& cache) {
  std::vector<uint8_t> value = fetch(cache, shader.key);
  gles_mem_reader reader(value);
  reader.read<uint64_t>();  // The size of the intermediate, which is not stored.
  bool status = reader.read<uint8_t>() == 1;
  uint64_t log_size = reader.read<uint64_t>();
  std::span<const uint8_t> binary = gles_mem_reader_read(reader, reader.read<uint64_t>());
  std::span<const uint8_t> log = gles_mem_reader_read(reader, log_size);
  // One check covers all the reads above. Leftover bytes reject the entry, as does a stored
  // failure, so a failed compile is not served from here. A deferred shader must have no binary
  // and any other must have one.
  if (reader.failed() || reader.remaining() || !status || binary.empty() != shader.deferred) return false;
  shader.compile_status = true;
  shader.binary.assign(binary.begin(), binary.end());
  shader.log = text_of(log);
  return true;
}

void gles_shader_cache_store(cctx_context& device, const gles_shader_object& shader, const gles_blob_cache& cache) {
  // Must equal what is written below: a binary of 100 bytes and a log of 20 take 25 + 100 + 20 =
  // 145.
  const size_t size = kShaderEntryHeaderSize + shader.binary.size() + shader.log.size();
  gles_mem_writer_ptr writer = gles_mem_writer_create(device.cpom->heap, size);
  if (!writer) return;
  writer->write<uint64_t>(shader.intermediate.size());
  writer->write<uint8_t>(shader.compile_status);
  writer->write<uint64_t>(shader.log.size());
  writer->write<uint64_t>(shader.binary.size());
  gles_mem_writer_write(*writer, shader.binary);
  gles_mem_writer_write(*writer, bytes_of(shader.log));
  store(cache, shader.key, gles_mem_writer_data(*writer));
}

bool gles_program_cache_load(cctx_context& device, gles_program_stages& stages, const gles_blob_cache& cache) {
  std::vector<uint8_t> value = fetch(cache, gles_program_stages_cache_key(stages));
  gles_mem_reader reader(value);
  PerStage<std::vector<uint8_t>> binaries;
  for (ProgramStage stage : stages.stage_mask) {
    auto key = reader.read<cutils_sha1_digest>();
    // Entries are read in the order of `stage_mask`, the order in which the store wrote them; the
    // stage number confirms it.
    if (reader.read<uint32_t>() != to_underlying(stage) || reader.failed()) return false;
    binaries[stage] = fetch(cache, key);
    // Hashing the fetched bytes again turns a binary that is gone or altered into a miss for the
    // whole program.
    if (binary_key(binaries[stage]) != key) return false;
  }
  gles_program_log log;
  gles_program_log_init(log, device);
  if (!gles_program_log_load(log, reader) || reader.remaining()) return false;
  // `stages` changes only from here on, after the last check, so a miss leaves it ready for an
  // ordinary link.
  stages.log = std::move(log);
  stages.binaries = std::move(binaries);
  return true;
}

void gles_program_cache_store(cctx_context& device, const gles_program_stages& stages,
                              std::span<const uint8_t> saved_log, const gles_blob_cache& cache) {
  // With 20-byte digests, two stages and a saved log of 100 bytes take 2 * 24 + 100 = 148.
  const size_t size = std::popcount(stages.stage_mask.bits()) * kStageReferenceSize + saved_log.size();
  gles_mem_writer_ptr writer = gles_mem_writer_create(device.cpom->heap, size);
  if (!writer) return;
  for (ProgramStage stage : stages.stage_mask) {
    cutils_sha1_digest key = binary_key(stages.binaries[stage]);
    // Each binary goes into the cache before the entry that names it, which is stored last.
    store(cache, key, stages.binaries[stage]);
    writer->write(key);
    writer->write<uint32_t>(to_underlying(stage));
  }
  gles_mem_writer_write(*writer, saved_log);
  store(cache, gles_program_stages_cache_key(stages), gles_mem_writer_data(*writer));
}

}  // namespace quor
