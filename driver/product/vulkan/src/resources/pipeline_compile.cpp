/*
 * Turns a pipeline's shader stages into parsed binaries, from the cache when possible and from the
 * compiler otherwise. pipeline_compile hashes stages, layout and state into a key and looks for a
 * blob under it; on a miss it compiles all stages in one call, packs the binaries into one block
 * and stores that block. compile_and_pack writes the blob layout that pipeline_blob_read checks,
 * so the two must change together. The resulting stages point into scratch memory and must not
 * outlive it. A separate entry point compiles a single GLSL stage without any cache.
 */
#include "vulkan/src/resources/pipeline_compile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "cutils/bits.h"
#include "gpu/descriptors/shader_flags.h"
#include "qbs2/qbs2.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline_description.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/src/resources/ycbcr_conversion.h"

namespace quor::vulkan {
namespace {

using gpu::ShaderVariant;

// A SPIR-V module opens with five 32-bit words, 20 bytes.
constexpr uint64_t kSpirvHeaderBytes = 5 * sizeof(uint32_t);
constexpr size_t kBlobCountBytes = 4;
// Three 32-bit words before each binary: the stage, the unpadded binary size and a zero.
constexpr size_t kBlobStageHeadBytes = 12;
constexpr uint64_t kBinaryPadding = 4;
constexpr size_t kBinaryAlignment = 4;
constexpr uint8_t kUnusedSlot = 0xFF;
// What a pipeline adds to the key where internal requests add their own blocks, and its request state.
constexpr uint8_t kPipelineOptionalBlocks[4] = {};
constexpr uint8_t kPipelineRequestState[6] = {1, 0, 0, 0, 0, 0};

// What the compiler is told of the primitives that reach rasterisation: 0 none (compute, patches), 1 points, 2 lines,
// 3 triangles.
enum class primitive_hint : uint32_t { none = 0, points = 1, lines = 2, triangles = 3 };

// A class that is not listed gives none here, whereas capture_output_of falls back to triangles.
primitive_hint primitive_hint_of(uint8_t primitive_class) {
  using namespace vulkan::primitive_class;
  switch (primitive_class) {
    case kPoints: return primitive_hint::points;
    case kLines:
    case kLineStrip:
    case kLinesWithAdjacency:
    case kLineStripWithAdjacency: return primitive_hint::lines;
    case kTriangles:
    case kTriangleStrip:
    case kTriangleFan:
    case kTrianglesWithAdjacency:
    case kTriangleStripWithAdjacency: return primitive_hint::triangles;
    default: return primitive_hint::none;
  }
}

// Two slots are enough: compute asks for one variant, graphics for one and, with a geometry stage,
// a second that counts.
struct variant_requests {
  std::array<cmpbe_variant_request, 2> requests{};
  uint32_t count = 0;
};

// Serves both the compile call and the key, so that a change in the variants asked for also
// changes the key.
variant_requests variants_of(const stage_sources& sources, const pipeline_compile_state& state) {
  variant_requests variants;
  auto add = [&](Flags<ShaderVariant> flags) { variants.requests[variants.count++].flags = flags.bits(); };
  if (sources[static_cast<unsigned>(shader_stage::compute)]) {
    add(ShaderVariant::Normal);
    return variants;
  }
  // The explicit Flags on one arm gives both arms of the conditional a common type.
  add(state.sample_shading ? Flags<ShaderVariant>(ShaderVariant::Normal) : ShaderVariant::PerFragmentShader);
  if (sources[static_cast<unsigned>(shader_stage::geometry)]) add(ShaderVariant::GeometryCount);
  return variants;
}

// Feeds a running SHA-1. Nothing marks where one value ends and the next begins, so the order and
// width of the additions are part of the key: reordering them or changing a type makes blobs
// stored earlier unreachable.
class key_builder {
 public:
  key_builder() { cutils_sha1_init(sha1_); }

  template <typename T>
  void add(const T& value) {
    // The raw bytes of the object are hashed, any padding among them, so a type with uninitialised
    // padding could give different keys for equal values.
    static_assert(std::is_trivially_copyable_v<T>);
    bytes(&value, sizeof(value));
  }
  void bytes(const void* data, size_t size) {
    // An empty range may come with a null pointer, which is then not passed on.
    if (size != 0) cutils_sha1_update(sha1_, data, size);
  }
  content_key finish() { return content_key_of(cutils_sha1_final(sha1_)); }

 private:
  cutils_sha1 sha1_;
};

// A conversion is keyed by what the compiler is told of it.
void add_conversion(key_builder& key, const ycbcr_description& conversion) {
  key.add(conversion.model);
  key.add(conversion.narrow_range);
  key.add(conversion.swizzle);
  key.add(conversion.component_bits);
}

// Each set adds its two counts even when it is empty, so the same bindings in set 0 and in set 1
// give different keys.
void add_layout(key_builder& key, const pipeline_binding_table& table) {
  for (unsigned set = 0; set < kBindableSets; ++set) {
    const pipeline_binding_set& record = table.sets[set];
    const uint32_t bindings = record.layout ? record.layout->binding_count : 0;
    key.add(bindings);
    key.add(record.entry_count);
    // Past this test the layout is dereferenced, so a set with entries must have one.
    if (record.entry_count == 0) continue;
    key.bytes(record.slots, sizeof(uint32_t) * record.entry_count);
    key.bytes(record.references, sizeof(uint32_t) * record.entry_count);
    for (const binding_entry& entry : record.layout->binding_entries()) {
      key.add(entry.cls);
      key.add(entry.count);
      // Entries without conversions are complete with class and count.
      if (!entry.conversions) continue;
      for (uint32_t element = 0; element < entry.count; ++element) {
        if (entry.conversions[element]) add_conversion(key, *entry.conversions[element]);
      }
    }
  }
}

// Formats and slots are added only when some stage reads input attachments; otherwise pipelines
// that differ in nothing else share one key, and so one blob. The sample count is added whenever
// there is a subpass.
void add_subpass(key_builder& key, const stage_sources& sources, const pipeline_compile_state& state) {
  if (state.subpass) {
    bool reads_input_attachments = false;
    for (const stage_source* source : sources) reads_input_attachments |= source && source->reads_input_attachments;
    if (reads_input_attachments) {
      key.add(state.subpass->colour_formats);
      key.add(state.subpass->input_formats);
      key.add(state.subpass->colour_slots);
      key.add(state.subpass->input_slots);
    }
    key.add(state.subpass->samples);
  }
  if (state.input_attachments) {
    for (unsigned i = 0; i < subpass_compile_state::kAttachments; ++i) {
      const input_attachment_record& record = state.input_attachments[i];
      // A negative attachment marks a record that is not in use.
      if (record.attachment < 0) continue;
      key.add(record.attachment);
      key.add(record.format);
      key.add(record.slot);
      key.add(record.read_modifier);
    }
  }
}

// The code enters through its digest, so two modules with the same digest share blobs. The entry
// point is added because one module may hold several.
void add_stage(key_builder& key, const stage_source& source) {
  key.add(*source.digest);
  key.add(static_cast<uint8_t>(source.stage));
  key.bytes(source.entry_point, std::strlen(source.entry_point));
  const VkSpecializationInfo* specialization = source.specialization;
  if (!specialization) return;
  for (uint32_t i = 0; i < specialization->mapEntryCount; ++i) {
    const VkSpecializationMapEntry& entry = specialization->pMapEntries[i];
    key.add(entry.constantID);
    // Only what lies within the data is read.
    size_t offset = std::min<size_t>(entry.offset, specialization->dataSize);
    // With 8 bytes of data, an entry at offset 6 of size 4 adds 2 bytes. One at offset 12 is moved
    // to 8 and adds none, which leaves only its constant's id in the key.
    size_t size = std::min(entry.size, specialization->dataSize - offset);
    key.bytes(static_cast<const uint8_t*>(specialization->pData) + offset, size);
  }
}

// Rounds up to the next multiple of 4: 10 becomes 12, and 8 stays 8.
uint64_t padded(uint64_t size) { return align_up(size, kBinaryPadding); }

// Writes in host byte order, as get_u32 reads, and moves the caller's cursor past the value.
void put_u32(uint8_t*& out, uint32_t value) {
  std::memcpy(out, &value, sizeof(value));
  out += sizeof(value);
}

uint32_t get_u32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

unsigned stage_count(const stage_sources& sources) {
  unsigned count = 0;
  for (const stage_source* source : sources) count += source != nullptr;
  return count;
}

// Any failure other than lack of memory is put down to the input.
Result compile_result_of(cmpbe_result result) {
  return result == CMPBE_OUT_OF_MEMORY ? Result::OutOfMemory : Result::BadInput;
}

// Compiles the present stages and packs their binaries into one block of the scratch allocator: as a blob when it is
// to be cached, else one after another.
Result compile_and_pack(const pipeline_compile_request& request, const stage_sources& sources,
                        const pipeline_compile_state& state, bool as_blob, scratch_allocator& scratch,
                        std::span<uint8_t>& packed, compiled_stages& out) {
  // The compiler takes dense arrays, while `sources` is indexed by stage and has gaps. `count` is
  // the next dense position, and `stages` remembers which stage sits at each, so that the results
  // can be put back by stage.
  std::array<const void*, kShaderStageCount> inputs{};
  std::array<uint64_t, kShaderStageCount> sizes{};
  std::array<cmpbe_shader_desc, kShaderStageCount> shaders{};
  std::array<cmpbe_shader_kind, kShaderStageCount> kinds{};
  std::array<cmpbe_options, kShaderStageCount> options{};
  std::array<shader_stage, kShaderStageCount> stages{};
  uint32_t count = 0;
  for (const stage_source* source : sources) {
    if (!source) continue;
    cmpbe_options& option = options[count];
    cmpbe_v2_init_options(&option, 0, nullptr);
    cmpbe_v2_set_option_value(&option, CompilerOption::GfxHal, 1);
    cmpbe_v2_set_option_value(&option, CompilerOption::ForceOneView, 1);
    if (request.flags & static_cast<uint32_t>(compile_flag::robust_buffer_access))
      cmpbe_v2_set_option_value(&option, CompilerOption::EnableRobustness, 1);
    if (request.flags & static_cast<uint32_t>(compile_flag::dispatch_base))
      cmpbe_v2_set_option_value(&option, CompilerOption::WorkgroupOffset, 1);
    inputs[count] = source->code;
    sizes[count] = source->code_size;
    shaders[count].name = source->entry_point;
    shaders[count].count_or_spec.specialization = source->specialization;
    shaders[count].lengths_or_class.primitive_class = static_cast<uint32_t>(primitive_hint_of(state.primitive_class));
    // Points into the local options array, which stays in place until the compile call has
    // returned.
    shaders[count].options = &option;
    kinds[count] = kCompilerKinds[static_cast<unsigned>(source->stage)];
    stages[count] = source->stage;
    ++count;
  }

  pipeline_description description;
  // Position 0 is filled because pipeline_compile turns away an empty set of stages. The key takes
  // its layout table from the same first stage, and the two choices must agree.
  TRY(pipeline_description_build(description, state.layout->table_for(stages[0]), state.subpass,
                                 state.input_attachments, scratch));
  cmpbe_compiler_desc compiler{.alloc = compiler_alloc, .free = std::free};
  compiler.descriptor_layout = description.layout;
  compiler.spirv_input = true;

  variant_requests variants = variants_of(sources, state);
  cmpbe_compile_result* raw_results = nullptr;
  cmpbe_result compiled = request.compile(&compiler, count, inputs.data(), sizes.data(), shaders.data(), kinds.data(),
                                          CMPBE_STAGES_ALL, variants.count, variants.requests.data(), &raw_results);
  // Ownership is taken before the status is looked at, so every return below frees the results.
  // The binaries are copied into scratch memory because they go with them.
  std::unique_ptr<cmpbe_compile_result, void (*)(cmpbe_compile_result*)> results(raw_results,
                                                                                 cmpbe_v2_free_compilation_result);
  if (compiled != CMPBE_OK) return compile_result_of(compiled);
  if (!results) return Result::BadInput;

  // Sizes are summed first so that one allocation holds everything. Two binaries of 10 and 8 bytes
  // take 4 + 2 * 12 + 12 + 8 = 48 bytes as a blob, and 20 without the heads.
  uint64_t total = as_blob ? kBlobCountBytes + kBlobStageHeadBytes * count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!results.get()[i].binary) return Result::BadInput;
    total += padded(results.get()[i].binary_size);
  }
  auto* block = static_cast<uint8_t*>(scratch.alloc(total, kBinaryAlignment));
  if (!block) return Result::OutOfMemory;
  // Clears the padding after each binary, which the copies do not touch, so that no leftover
  // scratch bytes go into the cache and equal binaries give equal blobs.
  std::memset(block, 0, total);
  uint8_t* write = block;
  if (as_blob) put_u32(write, count);
  for (uint32_t i = 0; i < count; ++i) {
    const cmpbe_compile_result& result = results.get()[i];
    if (as_blob) {
      put_u32(write, static_cast<uint32_t>(stages[i]));
      put_u32(write, static_cast<uint32_t>(result.binary_size));
      // pipeline_blob_read refuses a blob in which this word is not zero.
      put_u32(write, 0);
    }
    std::memcpy(write, result.binary, result.binary_size);
    compiled_stage& stage = out[static_cast<unsigned>(stages[i])];
    stage = {stages[i], compiled_form::bytes, write, result.binary_size, nullptr};
    // A binary that does not parse ends the compile here, before the caller can store the block.
    TRY(qbs2_parse({write, result.binary_size}, stage.container, scratch));
    write += padded(result.binary_size);
  }
  packed = {block, total};
  return Result::Ok;
}

// A blob that is not sound is a miss.
bool cached(const stage_sources& sources, pipeline_cache::pipeline_cache_ops& cache, const content_key& key,
            compiled_stages& out, scratch_allocator& scratch) {
  // An empty destination asks for the length alone and counts no use.
  uint64_t size = cache.load(key.view(), {});
  if (size == 0) return false;
  auto* blob = static_cast<uint8_t*>(scratch.alloc(size, kBinaryAlignment));
  // The cache is not locked between the two loads, so another thread may replace the entry
  // meanwhile. Shorter data then returns its own length and longer data returns 0, and either
  // counts as a miss, as does a failed allocation.
  if (!blob || cache.load(key.view(), {blob, size}) != size) return false;
  return !failed(pipeline_blob_read({blob, size}, sources, out, scratch));
}

}  // namespace

// Compiles one stage from GLSL text and parses it. The binary is copied because the compiler's
// result is freed on return, so `out` depends only on the scratch allocator.
Result pipeline_compile_stage(std::string_view source, shader_stage stage, compiled_stage& out,
                              scratch_allocator& scratch) {
  out = {};
  if (stage == shader_stage::none) return Result::BadInput;
  cmpbe_compile_result* raw_results = nullptr;
  const cmpbe_result compiled = internal_glsl_compile(source, stage, raw_results);
  std::unique_ptr<cmpbe_compile_result, void (*)(cmpbe_compile_result*)> results(raw_results,
                                                                                 cmpbe_v2_free_compilation_result);
  if (compiled != CMPBE_OK) return compile_result_of(compiled);
  if (!results || !results->binary) return Result::BadInput;
  auto* binary = static_cast<uint8_t*>(scratch.alloc(results->binary_size, kBinaryAlignment));
  if (!binary) return Result::OutOfMemory;
  std::memcpy(binary, results->binary, results->binary_size);
  out = {stage, compiled_form::bytes, binary, results->binary_size, nullptr};
  return qbs2_parse({binary, results->binary_size}, out.container, scratch);
}

uint8_t pipeline_primitive_class(VkPrimitiveTopology topology) {
  using namespace vulkan::primitive_class;
  // By topology, in VkPrimitiveTopology order.
  constexpr uint8_t kClasses[] = {kPoints,
                                  kLines,
                                  kLineStrip,
                                  kTriangles,
                                  kTriangleStrip,
                                  kTriangleFan,
                                  kLinesWithAdjacency,
                                  kLineStripWithAdjacency,
                                  kTrianglesWithAdjacency,
                                  kTriangleStripWithAdjacency,
                                  kPatches};
  // VK_PRIMITIVE_TOPOLOGY_PATCH_LIST is 10, so the table must have 11 entries; a dropped or added
  // one stops the build.
  static_assert(std::size(kClasses) == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST + 1);
  // The unsigned cast turns a negative value into a large one, so a single comparison catches both
  // ends, and anything out of range counts as triangles.
  return static_cast<uint32_t>(topology) < std::size(kClasses) ? kClasses[topology] : kTriangles;
}

// The reader draws its memory from the scratch allocator, handed to the callback as the stream's
// context, and is given no function to free it. `container` is written only on success.
Result qbs2_parse(std::span<const uint8_t> bytes, const cmpbe_chunk_QBS2*& container, scratch_allocator& scratch) {
  // The reader takes a 32-bit size, and a longer span would be cut short by the cast below.
  if (bytes.size() > UINT32_MAX) return Result::BadInput;
  cmpbe_qbs2_stream stream;
  stream.context = &scratch;
  auto alloc = [](void* context, size_t size) {
    return static_cast<scratch_allocator*>(context)->alloc(size, alignof(std::max_align_t));
  };
  cmpbe_qbs2_reader_init(stream, alloc, nullptr, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
  cmpbe_chunk_QBS2* root = nullptr;
  TRY(cmpbe_qbs2_read(stream, root));
  if (!root) return Result::BadInput;
  container = root;
  return Result::Ok;
}

// Checks a packed block against the pipeline's stages while parsing it. Results gather in a local
// and reach `out` only once the whole blob has passed, so a failure leaves `out` as it was. The
// stages point into `blob`, which must outlive them.
Result pipeline_blob_read(std::span<const uint8_t> blob, const stage_sources& sources, compiled_stages& out,
                          scratch_allocator& scratch) {
  if (blob.size() < kBlobCountBytes) return Result::BadInput;
  uint32_t count = get_u32(blob.data());
  // Equal counts, together with the strictly increasing order tested below, mean that every stage
  // of the pipeline is found exactly once.
  if (count != stage_count(sources)) return Result::BadInput;
  compiled_stages read{};
  uint64_t position = kBlobCountBytes;
  // Below every stage number, so that stage 0 can come first.
  int previous = -1;
  for (uint32_t i = 0; i < count; ++i) {
    // `position` never passes the end of the blob, so this subtraction cannot wrap, whereas a sum
    // with a size from the blob would need a check of its own.
    if (blob.size() - position < kBlobStageHeadBytes) return Result::BadInput;
    const uint8_t* head = blob.data() + position;
    uint32_t stage = get_u32(head);
    // Widened to 64 bits before it is padded: 0xFFFFFFFF rounds up to 0x100000000 and fails the
    // size test instead of wrapping to 0.
    uint64_t size = get_u32(head + 4);
    uint32_t extra = get_u32(head + 8);
    position += kBlobStageHeadBytes;
    // Stages come once each, in increasing order, and only those of the pipeline.
    if (stage >= kShaderStageCount || static_cast<int>(stage) <= previous || !sources[stage] || extra != 0)
      return Result::BadInput;
    if (size == 0 || padded(size) > blob.size() - position) return Result::BadInput;
    previous = static_cast<int>(stage);
    compiled_stage& compiled = read[stage];
    compiled = {static_cast<shader_stage>(stage), compiled_form::bytes, blob.data() + position, size, nullptr};
    TRY(qbs2_parse({compiled.data, size}, compiled.container, scratch));
    position += padded(size);
  }
  // Bytes left over after the last stage make the blob unsound. For binaries of 10 and 8 bytes the
  // position runs 4, 16, 28, 40, 48, and the blob must be 48 bytes long.
  if (position != blob.size()) return Result::BadInput;
  out = read;
  return Result::Ok;
}

// Whatever comes to influence the binaries must be added here as well, or a pipeline could be
// served a blob compiled for different state.
content_key pipeline_compile_key(const pipeline_compile_request& request, const stage_sources& sources,
                                 const pipeline_compile_state& state) {
  key_builder key;
  shader_stage first = shader_stage::none;
  for (const stage_source* source : sources) {
    if (source && first == shader_stage::none) first = source->stage;
  }
  add_layout(key, state.layout->table_for(first));
  add_subpass(key, sources, state);
  key.add(state.graphics_bytes[0]);
  key.add(state.graphics_bytes[1]);
  // The bit width tells powers of two apart: 1 gives 1, 4 gives 3, and 0 gives 0.
  key.add(static_cast<uint32_t>(std::bit_width(state.graphics_bytes[kSampleCountByte])));
  key.add(kPipelineOptionalBlocks);
  for (const stage_source* source : sources) {
    if (source) add_stage(key, *source);
  }
  key.add(request.flags);
  key.add(kPipelineRequestState);
  // What else changes the binaries: the primitives that they are compiled for, and the variants asked for.
  key.add(state.primitive_class);
  variant_requests variants = variants_of(sources, state);
  key.add(variants.count);
  for (uint32_t i = 0; i < variants.count; ++i) key.add(variants.requests[i].flags);
  return key.finish();
}

// Leaves `out` filled on success. Without a cache no key is computed and the stages are always
// compiled. `served` may be null; when given, it is true only if the blob came from the cache.
Result pipeline_compile(const pipeline_compile_request& request, const stage_sources& sources, compiled_stages& out,
                        const pipeline_compile_state& state, pipeline_cache::pipeline_cache_ops* cache,
                        scratch_allocator& scratch, bool* served) {
  out = {};
  if (served) *served = false;
  if (stage_count(sources) == 0) return Result::BadInput;
  // A module shorter than its header is no SPIR-V; nothing past its size is read.
  for (const stage_source* source : sources) {
    if (source && source->code_size < kSpirvHeaderBytes) return Result::BadInput;
  }
  content_key key;
  if (cache) {
    key = pipeline_compile_key(request, sources, state);
    // With `look_up` off the read is skipped, but the fresh result is still stored below, in place
    // of any entry under the same key.
    if (request.look_up && cached(sources, *cache, key, out, scratch)) {
      if (served) *served = true;
      return Result::Ok;
    }
    out = {};
  }
  std::span<uint8_t> packed;
  // Heads are packed only when there is a cache to store them in; the stages in `out` are reached
  // by pointer and do not need them.
  TRY(compile_and_pack(request, sources, state, cache != nullptr, scratch, packed, out));
  // Reached only when every stage has compiled and parsed, so a failed compile adds nothing to the
  // cache.
  if (cache) cache->store(key.view(), packed);
  return Result::Ok;
}

}  // namespace quor::vulkan
