/*
 * Checks the container code by writing trees of chunk records, reading the bytes back and writing
 * the result again. Trees are compared as serialised bytes, because their records are joined by
 * pointers that differ from one copy to the next. Random trees come from a walk over the schemas,
 * while trees built by hand pin down offsets, padding and message texts. A hand-built root merely
 * points at local records, which must therefore stay alive until the tree has been written. The
 * random engines have fixed seeds, so a failing tree can be made again from its seed.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <set>

#include "cutils/bits.h"
#include "qbs2/qbs2.h"
#include "qbs2/schema.h"

namespace quor::qbs2 {
namespace {

using testing::HasSubstr;

// Builds random trees that the writer accepts.
class RandomTree {
 public:
  // Filling starts in the constructor's body, when the engine and the memory it draws on, declared
  // further down, have been constructed.
  explicit RandomTree(unsigned seed) : random_(seed) { fill(schema_of(Chunk::QBS2), &root, 0); }

  // Starts zeroed, and its pointers lead into `memory_`, so the tree is usable only as long as
  // this object lives.
  cmpbe_chunk_QBS2 root{};
  std::set<std::string> tags;

  // Hands out zeroed, pointer-aligned memory that lives as long as the tree. Rounding down and
  // adding one word covers any remainder: with 8-byte pointers, 20 bytes become 3 words, or 24
  // bytes. Pointers and counts that `fill` does not set thus stay null or 0.
  static void* allocate(void* self, size_t size) {
    return static_cast<RandomTree*>(self)->memory_.emplace_back(size / sizeof(void*) + 1).data();
  }

 private:
  std::mt19937 random_;
  // Each block is a vector of its own, so later allocations leave the addresses already stored in
  // records valid.
  std::deque<std::vector<void*>> memory_;

  // The modulus is one more than the maximum, so the maximum itself can be drawn: a maximum of 2
  // gives 0, 1 or 2.
  u32 value_for(const Field& field) { return field.limit ? random_() % (field.limit->maximum + 1) : random_(); }

  // Allocates `count` elements and fills them as plain numbers or as child records. With a count
  // of 0 the pointer stays null in the zeroed record.
  void fill_children(const Field& field, void* record, u32 count, unsigned depth) {
    if (count == 0) return;
    // The pointer has to be in the record before the loop, which finds its elements through
    // `field.target` and `set_element`.
    field.set_target(record, allocate(this, count * field.element_size()));
    for (u32 i = 0; i < count; ++i) {
      if (field.kind == FieldKind::Scalars)
        field.set_element(record, i, value_for(field));
      else
        fill(field.child(), field.target(record) + i * field.element_size(), depth + 1);
    }
  }

  // Fills one record by its schema and recurses into its children, so a field added to a schema is
  // covered without a change here. `tags` collects the name of each chunk type visited.
  void fill(const ChunkSchema& schema, void* record, unsigned depth) {
    tags.insert(schema.name);
    if (schema.form != ChunkForm::Record) {
      // Mixes a quote, a slash, a backslash, a digit and letters, which a dump as C has to keep
      // intact. `sizeof` counts the terminator, so the modulus is 9 and the length runs from 0, an
      // empty string or blob, to all 8 characters; the terminator itself is not taken.
      static constexpr u8 kText[] = "a\"1/b\\gh";
      return set_bytes(record, std::span(kText).first(random_() % sizeof kText));
    }
    // Union members are only gathered during the loop, because the writer refuses a record with
    // none or several of them set.
    std::vector<const Field*> alternatives;
    for (const Field& field : schema.fields) {
      // Counts are drawn when their field is met and read again by `field.count` for the array, so
      // a count must come before its array in the schema. From depth 9 on they are 0, which stops
      // arrays of chunks from multiplying without end.
      if (field.kind == FieldKind::Count)
        field.set_number(record, depth > 8 ? 0 : random_() % 3);
      else if (field.is_number())
        field.set_number(record, value_for(field));
      else if (field.kind == FieldKind::Embedded)
        fill(field.child(), field.target(record), depth + 1);
      else if (field.kind == FieldKind::Alternative)
        alternatives.push_back(&field);
      else if (field.is_array())
        fill_children(field, record, field.count(record), depth);
      else if (field.kind != FieldKind::Reserved)
        fill_children(field, record, random_() % 2, depth);
    }
    // Sets exactly one member of the union, as `union_error` in the writer demands.
    if (!alternatives.empty()) fill_children(*alternatives[random_() % alternatives.size()], record, 1, depth);
  }
};

// A failed write is recorded but does not end the test, as the function still has to return a
// value; the caller then goes on with whatever bytes were written.
std::vector<u8> serialise(const cmpbe_chunk_QBS2& root) {
  std::vector<u8> bytes;
  EXPECT_EQ(cmpbe_qbs2_write(bytes, root), Result::Ok);
  return bytes;
}

// A refused tree leaves what the output already held as it was, followed by what was written before the refusal.
std::string write_error(const cmpbe_chunk_QBS2& root, std::vector<u8>* written = nullptr) {
  // Stands for earlier content of the output; the write must append after these three bytes, even
  // when it fails.
  const std::vector<u8> before{1, 2, 3};
  std::vector<u8> bytes = before;
  std::string error;
  EXPECT_EQ(cmpbe_qbs2_write(bytes, root, &error), Result::BadInput);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes.begin()));
  // Drops the three earlier bytes, so offsets in `written` count from the start of the container.
  if (written) written->assign(bytes.begin() + before.size(), bytes.end());
  return error;
}

// A growing stream over malloc that frees its buffer when it goes out of scope. Text or bytes
// needed later must be copied out of `data` first, and the object must not be copied, as both
// copies would release the same buffer.
struct BufferStream : cmpbe_qbs2_stream {
  BufferStream() {
    auto alloc = [](void*, size_t size) { return std::malloc(size); };
    EXPECT_EQ(cmpbe_qbs2_writer_init(
                  *this, alloc, [](void*, void* block) { std::free(block); }, nullptr),
              Result::Ok);
  }
  ~BufferStream() { cmpbe_qbs2_callback_writer_flush(*this); }
};

// The sizes are spelled out instead of being computed from the schema, so a changed field shows up
// here. `ReaderMessages` depends on the first one: its size of 31 is one below the 32 of QBS2.
TEST(Qbs2, MinimumPayloads) {
  const std::pair<Chunk, u32> cases[] = {{Chunk::QBS2, 32},  {Chunk::SYMB, 48},  {Chunk::TPSE, 40},  {Chunk::EBIN, 60},
                                         {Chunk::CMMN, 104}, {Chunk::CBLE, 104}, {Chunk::CCOM, 140}, {Chunk::CTSC, 132},
                                         {Chunk::CGEO, 128}, {Chunk::FNMD, 40},  {Chunk::BFRE, 12},  {Chunk::TPMA, 24}};
  for (auto [chunk, size] : cases) EXPECT_EQ(schema_of(chunk).minimum_payload(), size) << schema_of(chunk).name;
}

TEST(Qbs2, EveryChunkSurvivesWritingAndReading) {
  std::set<std::string> tags;
  for (unsigned seed = 0; seed < 200; ++seed) {
    RandomTree tree(seed);
    tags.merge(tree.tags);
    std::vector<u8> bytes = serialise(tree.root);

    // The stream overload must give the same bytes as the vector overload that `serialise` uses.
    BufferStream buffer;
    ASSERT_EQ(cmpbe_qbs2_write(buffer, &tree.root), Result::Ok);
    EXPECT_EQ(std::vector<u8>(buffer.data, buffer.data + buffer.size), bytes);

    // Adds 100 bytes of foreign data, which the reader must leave alone: `length` has to report
    // the container's own size, not the input's.
    std::vector<u8> followed = bytes;
    followed.resize(bytes.size() + 100, 1);
    Qbs2Container container;
    ASSERT_EQ(container.read(followed), Result::Ok) << container.error();
    EXPECT_EQ(container.length(), bytes.size());
    EXPECT_EQ(container.root()->momd, nullptr);
    EXPECT_EQ(serialise(*container.root()), bytes);
  }
  // Over all seeds, as many chunk types must turn up as there are indexes from 0 to that of FNMD.
  // A type added after FNMD changes the number to expect here.
  EXPECT_EQ(tags.size(), to_underlying(Chunk::FNMD) + 1u);
}

// Blobs of a few kilobytes, about as large as what the writer holds back or larger, in both kinds of stream.
TEST(Qbs2, LargeContainersSurviveWritingAndReading) {
  RandomTree tree(1);
  // Padded to words these take 8, 3004, 3004, 4100 and 9004 bytes, 19120 together. The writer's
  // 4096 inline bytes cannot hold that, so its output has to grow at least twice, copying what it
  // already holds.
  const size_t sizes[] = {5, 3001, 3002, 4099, 9001};
  std::vector<std::vector<u8>> contents;
  std::vector<cmpbe_chunk_BINS> bins;
  for (size_t size : sizes) {
    std::vector<u8>& bytes = contents.emplace_back(size);
    // The size goes into the pattern so that blobs of equal padded size still differ: those of
    // 3001 and 3002 bytes start with 185 and 186.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + size);
    // When `contents` grows it moves its inner vectors but not their heap blocks, so the pointers
    // kept here stay valid.
    bins.push_back({static_cast<u32>(size), bytes.data()});
  }
  cmpbe_chunk_SSRC sources{.nb_bins = static_cast<u32>(bins.size()), .shader_sources = bins.data()};
  tree.root.ssrc = &sources;
  const std::vector<u8> bytes = serialise(tree.root);

  BufferStream buffer;
  ASSERT_EQ(cmpbe_qbs2_write(buffer, &tree.root), Result::Ok);
  EXPECT_EQ(std::vector<u8>(buffer.data, buffer.data + buffer.size), bytes);

  Qbs2Container container;
  ASSERT_EQ(container.read(bytes), Result::Ok) << container.error();
  EXPECT_EQ(container.length(), bytes.size());
  const cmpbe_chunk_SSRC* read = container.root()->ssrc;
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->nb_bins, bins.size());
  for (size_t i = 0; i < bins.size(); ++i) {
    // The file stores only the padded size, so a blob of 3001 bytes comes back as 3004. Comparing
    // contents therefore stops at the original length.
    EXPECT_EQ(read->shader_sources[i].size, align_up(sizes[i], kAlignment));
    EXPECT_TRUE(std::equal(contents[i].begin(), contents[i].end(), read->shader_sources[i].data)) << sizes[i];
  }
  EXPECT_EQ(serialise(*container.root()), bytes);
}

TEST(Qbs2, DamagedInputIsRefusedOrReadSafely) {
  std::mt19937 random;
  // One container serves all the reads, so each must work after a refused input as well as after
  // an accepted one.
  Qbs2Container container;
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::vector<u8> bytes = serialise(RandomTree(seed).root);
    // The remainder is at most the size less one, so the input lacks at least its last byte and
    // has to be refused.
    EXPECT_EQ(container.read(std::span(bytes).first(random() % bytes.size())), Result::BadInput);
    for (int round = 0; round < 100; ++round) {
      std::vector<u8> damaged = bytes;
      damaged[random() % damaged.size()] = random();
      // Success is allowed, since the new byte may equal the old one or fall where any value is
      // valid. What may not happen is that a damaged count or size ends in a failed allocation.
      EXPECT_NE(container.read(damaged), Result::OutOfMemory);
    }
  }
}

// Only the bytes of one whole container are taken for one: a byte short or a byte over, or another chunk's tag, is not.
TEST(Qbs2, AContainerIsKnownByItsTagAndItsSize) {
  cmpbe_chunk_CVER vertex{};
  const std::vector<u8> bytes = serialise({.cver = &vertex});
  EXPECT_TRUE(cmpbe_qbs2_is_container(bytes));
  std::vector<u8> longer = bytes;
  longer.push_back(0);
  std::vector<u8> retagged = bytes;
  // Only the tag changes; the size in the header still fits the input, so the refusal must come
  // from the tag.
  std::memcpy(retagged.data(), schema_of(Chunk::CVER).name, sizeof(u32));
  const std::pair<const char*, std::span<const u8>> refused[] = {
      {"short of a byte", std::span(bytes).first(bytes.size() - 1)},
      {"a byte over", longer},
      {"of another tag", retagged},
      {"of a header only", std::span(bytes).first(kHeaderSize)},
      {"shorter than a header", std::span(bytes).first(kHeaderSize - 1)},
      {"empty", {}},
  };
  for (auto [what, input] : refused) EXPECT_FALSE(cmpbe_qbs2_is_container(input)) << what;
}

TEST(Qbs2, ReaderMessages) {
  cmpbe_chunk_CVER vertex{};
  const std::vector<u8> bytes = serialise({.cver = &vertex});
  struct Case {
    size_t offset;
    u32 word;
    const char* message;
  };
  // Each case overwrites one word of a valid container. Offsets 0 and 4 are the root's tag and
  // size, and 8 is the first payload word, the version. The vertex chunk has no symbols, so the
  // last case makes the reader look for a SYMB and meet something else.
  const Case cases[] = {{0, 1, "Unexpected block type (was expecting QBS2)"},
                        {4, 31, "Reported size for block QBS2 is smaller than expected"},
                        {8, 34, "Binary version (34) differs from expected (35)"},
                        {20, 30, "Value read for 'core' larger than VEHW_core_MAX_VALUE_ALLOWED"},
                        {32, 1, "Expected chunk not found"},
                        {68, 0xFFFFFFFF, "Unexpected block type (was expecting SYMB)"}};
  for (const Case& test : cases) {
    std::vector<u8> damaged = bytes;
    store_unaligned(&damaged[test.offset], test.word);
    Qbs2Container container;
    EXPECT_EQ(container.read(damaged), Result::BadInput);
    EXPECT_EQ(container.error(), test.message);
  }
}

// Every message is spelled out beside its chunk, field or union group; each must name the chunk, field, maximum or
// group it stands for.
TEST(Qbs2, MessagesNameTheirChunkAndField) {
  constexpr std::string_view kTypePrefix = "cmpbe_chunk_";
  // Expands the chunk list into an array, so a chunk added to the list is checked without a change
  // here.
  const Chunk chunks[] = {
#define QUOR_CHUNK(tag) Chunk::tag,
      QUOR_QBS2_CHUNKS(QUOR_CHUNK)
#undef QUOR_CHUNK
  };
  for (Chunk chunk : chunks) {
    const ChunkSchema& schema = schema_of(chunk);
    // Strings and blobs have no fixed fields that a size could fall short of, hence no such
    // message.
    if (schema.form != ChunkForm::Record) {
      EXPECT_EQ(schema.too_small, nullptr) << schema.name;
      continue;
    }
    EXPECT_EQ(std::string(schema.too_small),
              std::string("Reported size for block ") + schema.name + " is smaller than expected");
    if (schema.group) {
      // Builds the group's name from the tag in lower case: QBS2 gives 'block_qbs2' and TYPE gives
      // 'block_type'.
      std::string group = "block_";
      for (char letter : std::string_view(schema.name)) group += char(std::tolower(letter));
      EXPECT_EQ(std::string(schema.group->none_set), "Union '" + group + "' has no set block");
      EXPECT_EQ(std::string(schema.group->many_set), "Union '" + group + "' has more than one field set");
    }
    for (const Field& field : schema.fields) {
      if (!field.limit) continue;
      std::string_view type = field.type_name;
      // The prefix is cut off by length below, so it has to be there: `cmpbe_chunk_FSHA_variant`
      // leaves `FSHA_variant`, and the maximum is `FSHA_variant_MAX_VALUE_ALLOWED`.
      ASSERT_TRUE(type.starts_with(kTypePrefix)) << type;
      const std::string maximum = std::string(type.substr(kTypePrefix.size())) + "_MAX_VALUE_ALLOWED";
      const std::string quoted = std::string("'") + field.name + "'";
      EXPECT_EQ(std::string(field.limit->write_message),
                "Trying to write a value larger than " + maximum + " for " + quoted + (field.is_array() ? "[]" : ""));
      if (field.is_array()) {
        EXPECT_EQ(field.limit->read_message, nullptr) << schema.name << " " << field.name;
      } else {
        EXPECT_EQ(std::string(field.limit->read_message), "Value read for " + quoted + " larger than " + maximum);
      }
    }
  }
}

TEST(Qbs2, EndlessNestingIsRefused) {
  cmpbe_chunk_TPSA sampler{};
  // All 400 elements exist before they are linked, as growing the vector later would break the
  // pointers between them.
  std::vector<cmpbe_chunk_TPAR> arrays(400);
  arrays[0].element_type.tpsa = &sampler;
  for (size_t i = 1; i < arrays.size(); ++i) arrays[i].element_type.tpar = &arrays[i - 1];
  // The function takes off the header of the outermost chunk, leaving its payload: 20 bytes for
  // each of the two arrays, counting the headers nested in them, and 4 for the sampler.
  EXPECT_EQ(cmpbe_qbs2_symbol_size({.tpar = &arrays[1]}), 20u + 20 + 4);

  cmpbe_chunk_SYMB symbol{.type = {.tpar = &arrays.back()}};
  cmpbe_chunk_CVER vertex{.cmmn = {.suni = {1, &symbol}}};
  Qbs2Container container;
  // The writer accepts this depth, as `serialise` expects Ok; it is the reader that must refuse
  // it.
  EXPECT_EQ(container.read(serialise({.cver = &vertex})), Result::BadInput);
}

TEST(Qbs2, WriterMessages) {
  cmpbe_chunk_CVER vertex{};
  cmpbe_chunk_CTSE evaluation{.mtes = {.ordering = cmpbe_chunk_MTES_ordering{3}}};
  EXPECT_EQ(write_error({}), "Union 'block_qbs2' has no set block");
  std::vector<u8> written;
  EXPECT_EQ(write_error({.cver = &vertex, .ctse = &evaluation}, &written),
            "Union 'block_qbs2' has more than one field set");
  // The union is checked after the tag is put and before the size, so a refusal at the root leaves
  // just the four tag bytes.
  EXPECT_EQ(written, std::vector<u8>({'Q', 'B', 'S', '2'}));
  EXPECT_EQ(write_error({.ctse = &evaluation}),
            "Trying to write a value larger than MTES_ordering_MAX_VALUE_ALLOWED for 'ordering'");

  // One above the maximum, inside an array of numbers, whose message ends in `[]`.
  cmpbe_chunk_FSHA_variant too_large_variant{FSHA_variant_MAX_VALUE_ALLOWED + 1};
  cmpbe_chunk_FNMD function{.nof_tvar = 1, .tvar = &too_large_variant};
  cmpbe_chunk_BFRE no_kind{};
  cmpbe_chunk_EBIN binary{.fnmd = &function};
  cmpbe_chunk_CVER vertex_with_function{.cmmn = {.nof_ebin = 1, .ebin = &binary}};
  EXPECT_EQ(write_error({.cver = &vertex_with_function}),
            "Trying to write a value larger than FSHA_variant_MAX_VALUE_ALLOWED for 'tvar'[]");
  // The vertex chunk still points at `binary`, so assigning to it changes the same tree: the
  // function is gone and a BFRE without a member takes its place.
  binary = {.bfre = &no_kind};
  EXPECT_EQ(write_error({.cver = &vertex_with_function}), "Union 'block_bfre' has no set block");
}

// A string ends in at least one NUL and a blob in none, both padded with zeros to the alignment.
TEST(Qbs2, StringsAndBlobsArePaddedWithZeros) {
  std::vector<u8> filler(6, 0xAB);
  // Lengths 0 to 5 cross a word boundary. At 3 both payloads take 4 bytes; at 4 the blob still
  // takes 4 but the string needs 8 for its terminator; at 0 the blob is a bare header and the
  // string one zero word.
  for (u32 length = 0; length < filler.size(); ++length) {
    // The chunk of `length` filler bytes and a payload of `size`.
    const auto chunk = [&](std::string_view tag, u32 size) {
      // Starts out all zeros, so whatever the tag, size and filler do not cover is the expected
      // padding.
      std::vector<u8> expected(kHeaderSize + size, 0);
      std::copy(tag.begin(), tag.end(), expected.begin());
      store_unaligned(expected.data() + sizeof(u32), size);
      std::fill_n(expected.begin() + kHeaderSize, length, 0xAB);
      return expected;
    };
    cmpbe_chunk_BINS blob{length, filler.data()};
    cmpbe_chunk_SSRC sources{.nb_bins = 1, .shader_sources = &blob};
    cmpbe_chunk_STRI text{length, filler.data()};
    cmpbe_chunk_CVER vertex{};
    const std::vector<u8> bytes = serialise({.cver = &vertex, .ssrc = &sources, .variants = &text});

    // The variants' string is the last chunk, and the blob the one after the sources' own fields.
    const std::vector<u8> text_chunk = chunk("STRI", align_up(length + 1, kAlignment));
    EXPECT_TRUE(std::equal(text_chunk.rbegin(), text_chunk.rend(), bytes.rbegin())) << length;
    const std::vector<u8> blob_chunk = chunk("BINS", align_up(length, kAlignment));
    const std::string_view sources_tag = "SSRC";
    const auto found = std::search(bytes.begin(), bytes.end(), sources_tag.begin(), sources_tag.end());
    const size_t blob_at = (found - bytes.begin()) + kHeaderSize + sizeof sources.extra + sizeof sources.nb_bins;
    // Also stops the test if the SSRC tag was not found, as `blob_at` then lies past the end.
    ASSERT_LE(blob_at + blob_chunk.size(), bytes.size());
    EXPECT_TRUE(std::equal(blob_chunk.begin(), blob_chunk.end(), bytes.begin() + blob_at)) << length;
  }
}

// What a refused tree leaves is the start of the container that the tree would give with the value allowed: the chunks
// around the refused field carry their whole sizes.
TEST(Qbs2, ARefusedTreeLeavesTheStartOfItsContainer) {
  cmpbe_chunk_TPGE scalar{};
  cmpbe_chunk_SYMB symbol{.type = {.tpge = &scalar}};
  // The symbol puts several nested chunks before the refused field, so `payload_size` must descend
  // through them to get the enclosing sizes right.
  cmpbe_chunk_CTSE evaluation{.cmmn = {.suni = {1, &symbol}},
                              .mtes = {.n_vertices = 0x11223344,
                                       .primitive_mode = cmpbe_chunk_MTES_primitive_mode{1},
                                       .vertex_spacing = cmpbe_chunk_MTES_vertex_spacing{2},
                                       .ordering = cmpbe_chunk_MTES_ordering{3}}};
  std::vector<u8> written;
  EXPECT_THAT(write_error({.ctse = &evaluation}, &written), HasSubstr("'ordering'"));
  // The ordering takes one byte whatever its value, so the allowed tree has the same sizes as the
  // refused one.
  evaluation.mtes.ordering = cmpbe_chunk_MTES_ordering{2};
  const std::vector<u8> allowed = serialise({.ctse = &evaluation});
  // Must hold before the comparisons below, which read `allowed` up to and including index
  // `written.size()`.
  ASSERT_LT(written.size(), allowed.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), allowed.begin()));
  // The last fields before the refused one: 0x11223344 in little-endian order, then the primitive
  // mode and the spacing in one byte each.
  const std::vector<u8> before_ordering{0x44, 0x33, 0x22, 0x11, 1, 2};
  EXPECT_TRUE(std::equal(before_ordering.rbegin(), before_ordering.rend(), written.rbegin()));
  EXPECT_EQ(allowed[written.size()], 2);
}

// The symbol flags of a file are twelve bits: all of them write and read back, one more bit is refused either way.
TEST(Qbs2, SymbolFlagsHoldTwelveBits) {
  constexpr u32 kEveryFlag = 0xFFF;
  cmpbe_chunk_TPGE scalar{};
  cmpbe_chunk_SYMB symbol{.flags = cmpbe_chunk_symbol_flags(kEveryFlag), .type = {.tpge = &scalar}};
  cmpbe_chunk_CVER vertex{.cmmn = {.suni = {1, &symbol}}};
  std::vector<u8> bytes = serialise({.cver = &vertex});
  Qbs2Container container;
  ASSERT_EQ(container.read(bytes), Result::Ok) << container.error();
  EXPECT_EQ(container.root()->cver->cmmn.suni.symb[0].flags.bits(), kEveryFlag);

  symbol.flags = cmpbe_chunk_symbol_flags(kEveryFlag + 1);
  EXPECT_EQ(write_error({.cver = &vertex}),
            "Trying to write a value larger than symbol_flags_MAX_VALUE_ALLOWED for 'flags'");
  // The flags go back to a valid value so that the missing type is the only reason left to refuse
  // the tree.
  symbol.flags = cmpbe_chunk_symbol_flags(kEveryFlag);
  symbol.type = {};
  EXPECT_EQ(write_error({.cver = &vertex}), "Union 'block_type' has no set block");

  // After the symbol's header and its empty name, whose terminator fills one aligned word.
  constexpr size_t kFlagsOffset = kHeaderSize + kHeaderSize + kAlignment;
  const auto flags_at = std::ranges::search(bytes, std::string_view("SYMB")).begin() + kFlagsOffset;
  // Confirms that the offset really hits the flags before they are overwritten. `bytes` still
  // holds the container written at the start, untouched by the later changes to `symbol`.
  ASSERT_EQ(load_unaligned<u16>(&*flags_at), kEveryFlag);
  store_unaligned(&*flags_at, u16{kEveryFlag + 1});
  EXPECT_EQ(container.read(bytes), Result::BadInput);
  EXPECT_EQ(container.error(), "Value read for 'flags' larger than symbol_flags_MAX_VALUE_ALLOWED");
}

TEST(Qbs2, DumpsAsC) {
  cmpbe_chunk_CVER vertex{};
  cmpbe_chunk_STRI variants = cmpbe_chunk_STRI::of("a\"1/g");
  BufferStream buffer;
  ASSERT_EQ(cmpbe_qbs2_to_c(buffer, {.vehw = {.major = -1}, .cver = &vertex, .variants = &variants}), Result::Ok);
  std::string text = reinterpret_cast<const char*>(buffer.data);
  EXPECT_EQ(text.size() % 4, 0u);
  EXPECT_THAT(text, HasSubstr("\t.major = (s32) 0xffffffff,\n"));
  EXPECT_THAT(text, HasSubstr("\t.sizes = NULL,\n"));
  // A hex escape in C takes in all hex digits that follow, so `\x22` before `1` would be read as
  // `\x221`; closing and reopening the literal prevents that. No break is needed after `\x2f`, as
  // `g` is not a hex digit.
  EXPECT_THAT(text, HasSubstr(R"("a\x22""1\x2fg";)"));
  EXPECT_THAT(text, HasSubstr("cmpbe_chunk_QBS2 QBS2 =\n{\n\t.version = 35,\n"));
}

TEST(Qbs2, TheDumpCompilesToTheSameContainer) {
  constexpr unsigned kTreeCount = 4;
  // The trees are kept for the comparison at the end; a deque builds them in place and does not
  // move them as more are added.
  std::deque<RandomTree> trees;
  std::string path = testing::TempDir() + "dump-" + std::to_string(getpid());
  std::ofstream source(path + ".cpp");
  source << "#include \"qbs2/chunks.h\"\n";
  for (unsigned seed = 0; seed < kTreeCount; ++seed) {
    BufferStream buffer;
    ASSERT_EQ(cmpbe_qbs2_to_c(buffer, trees.emplace_back(seed).root), Result::Ok);
    // Each dump defines the same names, such as `QBS2`, so each gets a namespace of its own. The
    // accessor has C linkage, so `dlsym` can find it by its plain name.
    source << "namespace quor::dump" << seed << " {\n" << reinterpret_cast<const char*>(buffer.data);
    source << "extern \"C\" const void* root" << seed << "() { return &QBS2; }\n}\n";
  }
  // Flushes the source to disk before the compiler reads it.
  source.close();
  ASSERT_EQ(std::system((QUOR_COMPILE_COMMAND " -shared -fPIC -o " + path + ".so " + path + ".cpp").c_str()), 0);
  void* library = dlopen((path + ".so").c_str(), RTLD_NOW);
  // A loaded library stays mapped after its file is unlinked. Removing both files before the
  // assertion cleans up even when loading failed.
  for (const char* extension : {".cpp", ".so"}) unlink((path + extension).c_str());
  ASSERT_TRUE(library);
  for (unsigned seed = 0; seed < kTreeCount; ++seed) {
    auto root =
        reinterpret_cast<const cmpbe_chunk_QBS2* (*)()>(dlsym(library, ("root" + std::to_string(seed)).c_str()));
    EXPECT_EQ(serialise(*root()), serialise(trees[seed].root));
  }
}

}  // namespace
}  // namespace quor::qbs2
