/*
 * Exercises the containers, the bit stream, the error log and the options that a shader compile
 * rests on. The fixture gives each test a fresh pool, from which the arrays, dictionary, list
 * items, streams and log take their memory. Expected values are worked out by hand or built by a
 * simpler route, such as a `std::vector` changed in step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/shader/support/arena_array.h"
#include "compiler/shader/support/bitstream.h"
#include "compiler/shader/support/dict.h"
#include "compiler/shader/support/error_log.h"
#include "compiler/shader/support/list.h"
#include "compiler/shader/support/options.h"

namespace quor {
namespace {

class Support : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_essl_mempool_init(pool, 0, tracker)); }

  // The string is sized by the log and then cut at its first null character, so a terminator
  // counted in the size does not end up in the comparison.
  static std::string text_of(const essl_error_context& log) {
    std::string text(_essl_error_get_log_size(&log), '\0');
    _essl_error_copy_log(&log, text.data(), text.size());
    return text.c_str();
  }

  // Declared in front of the pool because members are destroyed in reverse order: the pool, set up
  // with this tracker, goes first.
  essl_mempool_tracker tracker;
  essl_mempool pool;
};

TEST_F(Support, ArenaKeepsItsBlockForSmallRequestsAndFailsForGood) {
  auto* first = static_cast<char*>(pool.allocate(3));
  pool.allocate(pool.block_size + 1);
  // The 3 bytes of `first` take up 8, and the request larger than a block has not displaced the
  // current one, so the next byte comes from right behind.
  EXPECT_EQ(pool.allocate(1), first + 8);
  EXPECT_EQ(_essl_mempool_alloc(pool, size_t{1} << 32), nullptr);
  // An `int` would fit, but the failed request for 4 GiB has put the pool in a lasting failed
  // state.
  EXPECT_THROW(pool.make<int>(), std::bad_alloc);
}

// Growing moves the elements to new room; erasing closes the gap; clearing keeps the room for the next elements.
TEST_F(Support, ArenaArrayKeepsItsElementsInOrderAsItGrowsAndShrinks) {
  ArenaArray<int> array;
  std::vector<int> expected;
  for (int value = 0; value < 100; ++value) {
    array.push_back(pool, value);
    expected.push_back(value);
  }
  EXPECT_GE(array.capacity(), 100u);
  array.erase(array.begin() + 40);
  expected.erase(expected.begin() + 40);
  array.erase(array.end() - 1);
  expected.pop_back();
  array.erase(array.begin());
  expected.erase(expected.begin());
  // The three erasures take out 40, 99 and 0, which leaves 1 to 98 without 40: a middle, a last
  // and a first element.
  EXPECT_EQ(std::vector<int>(array.begin(), array.end()), expected);
  EXPECT_EQ(array.front(), 1);
  EXPECT_EQ(array.back(), 98);

  const size_t room = array.capacity();
  const int* elements = array.data();
  array.clear();
  EXPECT_TRUE(array.empty());
  array.reserve(pool, room);
  array.push_back(pool, 7);
  EXPECT_EQ(array.data(), elements);
  EXPECT_EQ(array[0], 7);
}

TEST_F(Support, DictionaryGrowsAndReusesTombstones) {
  essl_dict* dict = _essl_dict_new(pool);
  std::string keys[20];
  for (size_t index = 0; index < std::size(keys); ++index) {
    // Checked before each insertion, so 32 slots still serve with 19 keys in; the twentieth key
    // doubles them, and the mask becomes 63.
    EXPECT_EQ(dict->mask, 31u);
    keys[index] = std::to_string(index);
    ASSERT_TRUE(_essl_dict_insert(*dict, keys[index].c_str(), &keys[index]));
  }
  EXPECT_EQ(dict->mask, 63u);
  EXPECT_TRUE(_essl_dict_remove(*dict, "7"));
  EXPECT_FALSE(_essl_dict_has_key(*dict, "7"));
  ASSERT_TRUE(_essl_dict_insert(*dict, "7", &keys[7]));
  // Removing "7" and inserting it again leaves the count at 20, not 21, and the loop below finds
  // every key, including those placed before the removal.
  EXPECT_EQ(dict->used, 20u);
  for (std::string& key : keys) EXPECT_EQ(_essl_dict_lookup(*dict, key.c_str()), &key);
}

TEST_F(Support, ListSortIsStable) {
  struct Item {
    Item* next;
    char key;
  };
  Item* list = nullptr;
  for (char key : std::string_view("cAbaB")) _essl_list_append(list, pool.make<Item>(nullptr, key));
  // Compares without case, so `A` and `a` tie, as do `b` and `B`. From c A b a B a stable sort
  // gives A a b B c, and the reversal then reads cBbaA.
  list = _essl_list_sort(list, [](Item* a, Item* b) { return std::tolower(a->key) - std::tolower(b->key); });
  std::string order;
  for (list = _essl_list_reverse(list); list; list = list->next) order += list->key;
  EXPECT_EQ(order, "cBbaA");
}

TEST_F(Support, BitsStraddleWords) {
  cmpbe_bitstream stream;
  ASSERT_TRUE(cmpbep_bitstream_init(stream, pool));
  // Only the low 16 bits, 0x1234, may be kept: the set bits above them would spoil the next value
  // if they leaked in.
  ASSERT_TRUE(cmpbep_bitstream_write_bits(stream, 16, 0xffff1234));
  ASSERT_TRUE(cmpbep_bitstream_write_bits(stream, 20, 0xabcde));
  // 36 bits are written by now, but only the full word counts: the 4 bits left over are not in the
  // size.
  EXPECT_EQ(cmpbep_bitstream_size_bytes(stream), 4u);
  for (int word = 0; word < 100; ++word) ASSERT_TRUE(cmpbep_bitstream_write_bits(stream, 32, 1));
  // The low 16 bits of 0xabcde fill the top of word 0, and its 0xa starts word 1. Each later 1
  // therefore lands at bit 4: word 1 becomes 0x1a, and word 100 holds only the last one, 0x10.
  EXPECT_EQ(stream.words[0], 0xbcde1234u);
  EXPECT_EQ(stream.words[1], 0x1au);
  EXPECT_EQ(stream.words[100], 0x10u);
}

// Words written together, on a word boundary or off one, land as the same words written one by one; the stream grows
// past its first room on the way.
TEST_F(Support, WordsWrittenTogetherMatchOneByOne) {
  std::vector<uint32_t> words(300);
  // The multiplier is odd, so no two of the 300 words are equal and a lost or swapped word shows.
  for (uint32_t index = 0; index < words.size(); ++index) words[index] = 0x9e3779b9u * (index + 1);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4 + 3);
  for (unsigned lead : {0u, 12u}) {
    cmpbe_bitstream together;
    cmpbe_bitstream apart;
    ASSERT_TRUE(cmpbep_bitstream_init(together, pool));
    ASSERT_TRUE(cmpbep_bitstream_init(apart, pool));
    if (lead) {
      ASSERT_TRUE(cmpbep_bitstream_write_bits(together, lead, 0xabc));
      ASSERT_TRUE(cmpbep_bitstream_write_bits(apart, lead, 0xabc));
    }
    ASSERT_TRUE(cmpbep_bitstream_write_words(together, bytes));
    for (uint32_t word : words) ASSERT_TRUE(cmpbep_bitstream_write_bits(apart, 32, word));
    // A few more bits show that both streams go on from the same place after the words.
    ASSERT_TRUE(cmpbep_bitstream_write_bits(together, 7, 0x55));
    ASSERT_TRUE(cmpbep_bitstream_write_bits(apart, 7, 0x55));
    ASSERT_EQ(together.word_count, apart.word_count) << lead;
    EXPECT_EQ(together.bit_count, apart.bit_count) << lead;
    // One word more than `word_count`, to take in the unfinished one: it holds 7 bits without a
    // lead and 19 with the lead of 12.
    EXPECT_TRUE(std::equal(together.words, together.words + together.word_count + 1, apart.words)) << lead;
  }
}

TEST_F(Support, LogLocatesMessages) {
  essl_error_context log;
  const int32_t lengths[] = {5, 0, 5};
  ASSERT_TRUE(_essl_error_init(&log, &pool, "a\r\n\nbc\nd\ne", lengths, 3));
  ASSERT_TRUE(_essl_error_add_line_directive(&log, 7, 9, 40));
  _essl_error(&log, ErrorCode::S0037, 5, "%s\n", std::string(300, 'x').c_str());
  _essl_warning(&log, ErrorCode::Warning, 3, "break\n");
  _essl_warning(&log, ErrorCode::P0003, 6, "string\n");
  _essl_error(&log, ErrorCode::L0001, 10, "renumbered\n");
  _essl_error_out_of_memory(&log);
  EXPECT_FALSE(_essl_error(&log, ErrorCode::L0001, 0, "dropped\n"));
  EXPECT_EQ(text_of(log), "0:3: S0037: " + std::string(300, 'x') +
                              "\n0:1: Warning: break\n2:1: P0003: Warning: string\n9:41: L0001: renumbered\n"
                              "0:1: F0001: Out of memory.\n");
  // The text shows three errors, so this count is not the number of errors that can be read in the
  // log.
  EXPECT_EQ(_essl_error_get_error_count(&log), 4u);
}

TEST(Options, FollowTheGpu) {
  cmpbe_options options;
  _essl_init_compiler_options(&options, 0, "+ShaderResourceTables");
  // The feature string turns `gfx_hal` on for the default GPU, and `force_one_view` follows
  // because that GPU lacks `MultiviewIDVS`.
  EXPECT_TRUE(options.gfx_hal && options.force_one_view);
  EXPECT_TRUE(_essl_set_compiler_option_value(&options, CompilerOption::ConstInFau, 0));
  EXPECT_FALSE(options.const_in_fau);
  // The ids skip from 9 to 11, so 10 matches no entry of the table and is refused.
  EXPECT_FALSE(_essl_set_compiler_option_value(&options, CompilerOption{10}, 1));
}

}  // namespace
}  // namespace quor
