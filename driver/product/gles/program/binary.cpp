// Program binaries, which only the build that wrote them accepts:
//
//   "QPB2", the build's digest (20 bytes), the size of the rest, the version, whether separable, chunks
//
// A chunk is a tag, a size and that many bytes: a stage's QBS2 container, the attribute bindings ("BATT"), or the
// transform feedback varyings ("XFBV"). All numbers have 32 bits.

#include "cpom/mem_stream.h"
#include "cutils/build_info.h"
#include "gles/program/program.h"

namespace quor {
namespace {

using enum ProgramStage;

// Turns a program's stages into one block of bytes and back. Writing works out each size before
// the data, so a size function and the write function it belongs to must change together. Reading
// makes no index: each lookup by tag checks the header again and walks the chunks from the start.
// A loaded binary becomes a set of stages that goes through `gles_program_link_core`, while a
// query only copies the bytes that the executable already keeps.
constexpr GLenum GL_QUOR_PROGRAM_BINARY_OXU = 0x8F61;
constexpr uint32_t kVersion = 2;
constexpr size_t kTagSize = 4;
constexpr std::string_view kMagic = "QPB2";
constexpr std::string_view kBindingsTag = "BATT";
constexpr std::string_view kCaptureTag = "XFBV";
constexpr std::string_view kStringTag = "STRI";
// The version and separable words are found by these tags, although they are no chunks.
constexpr std::string_view kVersionTag = "VRSN";
constexpr std::string_view kSeparableTag = "SSEP";
constexpr size_t kChunkHeaderSize = kTagSize + sizeof(uint32_t);
// The magic, the digest and the size of the rest.
constexpr size_t kHeaderSize = kTagSize + sizeof(cutils_sha1_digest) + sizeof(uint32_t);
constexpr size_t kMaxBinarySize = size_t{1} << 20;
// Indexed by stage, so the order here must be that of `ProgramStage`. A tag needs exactly
// `kTagSize` characters, because the reader compares four bytes.
constexpr PerStage<std::string_view> kStageTags = {"COMP", "VERT", "CTRL", "EVAL", "GEOM", "FRAG"};

// Hashes the version text and then the date, so a change in either one makes the reader refuse
// binaries written before it.
cutils_sha1_digest build_digest() {
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  for (std::string_view text : {cutils_build_version(), cutils_build_date()})
    cutils_sha1_update(sha1, text.data(), text.size());
  return cutils_sha1_final(sha1);
}

// ---- Writing

size_t chunk_size(size_t data_size) { return kChunkHeaderSize + data_size; }

// Terminated, and padded to whole words.
size_t padded_string_size(std::string_view text) { return align_up(text.size() + 1, sizeof(uint32_t)); }

// The name "color" takes 5 + 1 = 6 bytes, padded to 8, and with the 8 byte header its chunk has
// 16.
size_t string_chunk_size(std::string_view text) { return chunk_size(padded_string_size(text)); }

// The count, then each name with its index.
size_t bindings_size(const gles_attribute_bindings& bindings) {
  // One attribute "color" gives 4 for the count, 16 for the name's chunk and 4 for the index: 24
  // bytes.
  size_t size = sizeof(uint32_t);
  for (const auto& [name, index] : bindings) size += string_chunk_size(name) + sizeof index;
  return size;
}

// Whether separate and the count, then the names.
size_t capture_size(const gles_xfb_request& xfb) {
  size_t size = sizeof(uint32_t) + sizeof(uint32_t);
  for (const std::string& name : xfb.names) size += string_chunk_size(name);
  return size;
}

// The separate flag counts even without names, as it would otherwise be lost on the way through a
// binary.
bool has_capture(const gles_program_stages& stages) { return !stages.xfb.names.empty() || stages.xfb.separate; }

// The version and whether separable, then the chunks.
size_t body_size(const gles_program_stages& stages) {
  // Must match to the byte what `gles_program_binary_write` puts after the size word, since the
  // reader refuses a binary whose size word differs from what follows it.
  size_t size = sizeof kVersion + sizeof(uint32_t);
  for (ProgramStage stage : stages.stage_mask) size += chunk_size(stages.binaries[stage].size());
  // Written for a vertex stage even when there are no bindings: `is_complete` refuses a vertex
  // stage that comes without this chunk.
  if (stages.stage_mask.has(Vertex)) size += chunk_size(bindings_size(stages.bindings));
  if (has_capture(stages)) size += chunk_size(capture_size(stages.xfb));
  return size;
}

void write_chunk_header(gles_mem_writer& writer, std::string_view tag, size_t data_size) {
  gles_mem_writer_write(writer, bytes_of(tag));
  writer.write<uint32_t>(data_size);
}

void write_chunk(gles_mem_writer& writer, std::string_view tag, std::span<const uint8_t> data) {
  write_chunk_header(writer, tag, data.size());
  gles_mem_writer_write(writer, data);
}

void write_string(gles_mem_writer& writer, std::string text) {
  // Growing the string appends zeros, which are both the terminator and the padding. The parameter
  // is a copy, so the caller's name stays as it is.
  text.resize(padded_string_size(text));
  write_chunk(writer, kStringTag, bytes_of(text));
}

void write_bindings(gles_mem_writer& writer, const gles_attribute_bindings& bindings) {
  write_chunk_header(writer, kBindingsTag, bindings_size(bindings));
  writer.write<uint32_t>(bindings.size());
  for (const auto& [name, index] : bindings) {
    write_string(writer, name);
    writer.write(index);
  }
}

void write_capture(gles_mem_writer& writer, const gles_xfb_request& xfb) {
  write_chunk_header(writer, kCaptureTag, capture_size(xfb));
  writer.write<uint32_t>(xfb.separate);
  writer.write<uint32_t>(xfb.names.size());
  for (const std::string& name : xfb.names) write_string(writer, name);
}

// ---- Reading

struct Chunk {
  std::string_view tag;
  // A view into the binary, which must outlive it.
  std::span<const uint8_t> data;
};

// The size comes from the binary and may exceed what is left. The reader then counts as failed, so
// callers ask `failed()` before they use the chunk.
Chunk read_chunk(gles_mem_reader& reader) {
  std::string_view tag = text_of(gles_mem_reader_read(reader, kTagSize));
  return {tag, gles_mem_reader_read(reader, reader.read<uint32_t>())};
}

std::optional<std::string> read_string(gles_mem_reader& reader) {
  Chunk chunk = read_chunk(reader);
  if (reader.failed() || chunk.tag != kStringTag) return std::nullopt;
  std::string_view text = text_of(chunk.data);
  // Cuts off the terminator and the padding. Without a zero, `find` gives `npos` and the whole
  // chunk is the name.
  return std::string(text.substr(0, text.find('\0')));
}

// The reader is a copy, limited to the chunk's bytes. A count larger than the names present ends
// at the first name that cannot be read, and a name that occurs twice keeps its last index.
bool gles_program_binary_read_bindings(gles_mem_reader reader, gles_attribute_bindings& bindings) {
  for (uint32_t count = reader.read<uint32_t>(); count; --count) {
    std::optional<std::string> name = read_string(reader);
    if (!name) return false;
    bindings[*name] = reader.read<uint32_t>();
  }
  // Catches an index cut short after the last name, which no further `read_string` would notice.
  return !reader.failed();
}

// Keeps the names in the order of the binary. On failure `xfb` may be partly filled, and the
// caller drops it.
bool read_capture(gles_mem_reader reader, gles_xfb_request& xfb) {
  xfb.separate = reader.read<uint32_t>();
  for (uint32_t count = reader.read<uint32_t>(); count; --count) {
    std::optional<std::string> name = read_string(reader);
    if (!name) return false;
    xfb.names.push_back(*name);
  }
  return !reader.failed();
}

// The bytes of the chunk with the tag, in a binary of this build; nothing when there is none or the binary is damaged
// before it.
std::optional<std::span<const uint8_t>> gles_program_binary_find_chunk(std::span<const uint8_t> binary,
                                                                       std::string_view tag) {
  // The header has 4 + 20 + 4 = 28 bytes, and the upper limit is 1 MiB.
  if (binary.size() < kHeaderSize || binary.size() > kMaxBinarySize) return std::nullopt;
  gles_mem_reader reader(binary);
  if (text_of(gles_mem_reader_read(reader, kTagSize)) != kMagic || reader.read<cutils_sha1_digest>() != build_digest())
    return std::nullopt;
  const uint32_t size = reader.read<uint32_t>();
  // Neither a truncated binary nor one with extra bytes at the end passes: with a 28 byte header,
  // a size of 8 needs exactly 36 bytes. At least the version word must follow, so reading it needs
  // no check of its own.
  if (size != reader.remaining() || size < sizeof(uint32_t)) return std::nullopt;
  std::span<const uint8_t> version = gles_mem_reader_read(reader, sizeof(uint32_t));
  if (tag == kVersionTag) return version;
  std::span<const uint8_t> separable = gles_mem_reader_read(reader, sizeof(uint32_t));
  if (reader.failed()) return std::nullopt;
  if (tag == kSeparableTag) return separable;
  // A header at the very end with no data behind it is not taken for a chunk.
  while (reader.remaining() > kChunkHeaderSize) {
    Chunk chunk = read_chunk(reader);
    if (reader.failed()) return std::nullopt;
    // Chunks with other tags are passed over, and of two with the same tag the first one counts.
    if (chunk.tag == tag) return chunk.data;
  }
  return std::nullopt;
}

bool gles_program_binary_check_version(std::span<const uint8_t> binary) {
  std::optional<std::span<const uint8_t>> version = gles_program_binary_find_chunk(binary, kVersionTag);
  return version && gles_mem_reader(*version).read<uint32_t>() == kVersion;
}

bool gles_program_binary_read_separable(std::span<const uint8_t> binary, gles_program_stages& stages) {
  std::optional<std::span<const uint8_t>> separable = gles_program_binary_find_chunk(binary, kSeparableTag);
  // `stages` is left untouched when the header is refused or the word is missing.
  if (!separable) return false;
  stages.separable = gles_mem_reader(*separable).read<uint32_t>() != 0;
  return true;
}

// A program whose separable parameter is set before the load may lack stages; which it may lack is not the binary's to
// say.
bool is_complete(const gles_program_stages& stages, bool has_bindings, bool separable_before) {
  StageMask mask = stages.stage_mask;
  // Compute cannot be combined with any other stage.
  if (mask.has(Compute)) return mask == Compute;
  if (!mask || (mask.has(Vertex) && !has_bindings)) return false;
  // Without the parameter, vertex and fragment are required, and the tessellation stages come both
  // or not at all: vertex, control and fragment alone are refused. With it, a lone fragment stage
  // passes.
  return separable_before ||
         (mask.has(Vertex) && mask.has(Fragment) && mask.has(TessControl) == mask.has(TessEvaluation));
}

bool read_binary(gles_context& ctx, std::span<const uint8_t> binary, bool separable_before,
                 gles_program_stages& stages) {
  // Most failures here only return false, which the caller turns into a log entry. Malformed
  // bindings and a lack of memory raise a GL error as well.
  if (!gles_program_binary_check_version(binary) || !gles_program_binary_read_separable(binary, stages)) return false;
  std::optional<std::span<const uint8_t>> capture = gles_program_binary_find_chunk(binary, kCaptureTag);
  gles_xfb_request xfb;
  if (capture && !read_capture(gles_mem_reader(*capture), xfb)) return false;
  // Runs without a capture chunk too, with an empty request.
  gles_program_stages_set_xfb(stages, std::move(xfb));
  bool has_bindings = false;
  if (std::optional<std::span<const uint8_t>> chunk = gles_program_binary_find_chunk(binary, kBindingsTag)) {
    gles_attribute_bindings bindings;
    has_bindings = gles_program_binary_read_bindings(gles_mem_reader(*chunk), bindings);
    if (!has_bindings) return gles_refuse(ctx, GL_INVALID_VALUE, Message::MalformedBinary);
    gles_program_stages_set_bindings(stages, std::move(bindings));
  }
  // Goes by stage and not by the order of the chunks. A stage without a chunk is skipped here, and
  // `is_complete` decides whether it may be missing.
  for (ProgramStage stage : StageMask::all()) {
    std::optional<std::span<const uint8_t>> code = gles_program_binary_find_chunk(binary, kStageTags[stage]);
    if (!code) continue;
    RefPtr<gles_shader_object> shader = gles_shader_object_create(ctx.device, stage, true, true);
    if (!shader) return gles_refuse(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
    gles_shader_object_set_binary(*shader, *code);
    if (!shader->compile_status) return false;
    gles_program_stages_set(stages, shader);
  }
  return is_complete(stages, has_bindings, separable_before);
}

}  // namespace

// Gives an empty vector when the writer cannot be created.
std::vector<uint8_t> gles_program_binary_write(cmem_heap& heap, const gles_program_stages& stages) {
  const size_t body = body_size(stages);
  gles_mem_writer_ptr binary = gles_mem_writer_create(heap, kHeaderSize + body);
  if (!binary) return {};
  gles_mem_writer_write(*binary, bytes_of(kMagic));
  binary->write(build_digest());
  binary->write<uint32_t>(body);
  binary->write(kVersion);
  binary->write<uint32_t>(stages.separable);
  for (ProgramStage stage : stages.stage_mask) write_chunk(*binary, kStageTags[stage], stages.binaries[stage]);
  if (stages.stage_mask.has(Vertex)) write_bindings(*binary, stages.bindings);
  if (has_capture(stages)) write_capture(*binary, stages.xfb);
  std::span<const uint8_t> written = gles_mem_writer_data(*binary);
  return {written.begin(), written.end()};
}

void gles_get_program_binary(gles_context& ctx, GLuint name, GLsizei capacity, GLsizei* length, GLenum* format,
                             void* binary) {
  if (!binary || !format) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  LockedProgram program(ctx, name);
  if (!program) return;
  if (!program->executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  const std::vector<uint8_t>& bytes = program->executable->binary;
  // The binary is copied whole or not at all, and no output is written before this point. The cast
  // relies on the refusal of negative capacities above.
  if (bytes.size() > static_cast<size_t>(capacity))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::OutputTooSmall);
  if (length) *length = bytes.size();
  *format = GL_QUOR_PROGRAM_BINARY_OXU;
  std::memcpy(binary, bytes.data(), bytes.size());
}

void gles_program_binary(gles_context& ctx, GLuint name, GLenum format, const void* binary, GLsizei length) {
  if (format != GL_QUOR_PROGRAM_BINARY_OXU) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadBinaryFormat);
  if (!binary) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (length < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  if (!gles_is_program(ctx, name)) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::UnknownProgram);
  LockedProgram program(ctx, name);
  if (!program) return;
  // Like the checks before it, this comes before the executable is dropped, so a refused call
  // leaves the program linked as it was.
  if (program->xfb_use_count) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::LinkWhileUsedByXfb);
  // From here on a failure leaves the program without an executable, even if it had been linked
  // before.
  program->executable.reset();
  // Whatever happens from here, the log is this link's.
  gles_program_set_log(*program, ProgramLog::None);

  gles_program_stages_ptr stages = gles_program_stages_create(ctx.device);
  if (!stages) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // Passes the separable parameter as it was before the load; the binary's own value goes into
  // `stages`.
  if (!read_binary(ctx, {static_cast<const uint8_t*>(binary), static_cast<size_t>(length)}, program->separable,
                   *stages)) {
    gles_program_set_log(*program, ProgramLog::BadBinary);
    return;
  }
  // Taken over only once the binary has been accepted, and before the link, so that a refused
  // binary does not change the parameter.
  program->separable = stages->separable;
  gles_program_link_core(ctx, *program, *stages);
}

}  // namespace quor
