/*
 * Checks the utilities against an independent reference where there is one: the C library's
 * formatter, known digests, the compiler's own half type, and a std::map taken through the same
 * steps. The other tests state a property, such as how many table slots are taken or which paths
 * are refused. The tests share no variables, and the random one keeps its generator's default
 * seed, so that a failure repeats.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cutils/cstr.h"
#include "cutils/dictionary.h"
#include "cutils/file.h"
#include "cutils/golden_ratio_mixer.h"
#include "cutils/sha1.h"
#include "cutils/small_float.h"

namespace quor {
namespace {

TEST(Formatter, IntegersComeOutAsFromTheCLibrary) {
  for (std::string flags : {"", "-", "+", " ", "0", "#", "-+", "#0"}) {
    for (const char* size : {"", "7", ".4", "9.3", ".0"}) {
      for (const char* conversion : {"lld", "lli", "llu", "llx", "llX", "llo"}) {
        // The C standard leaves "#" undefined for decimal conversions, so there is nothing to
        // compare with. Index 2 is the letter after "ll".
        if (flags.starts_with('#') && std::string_view("diu").find(conversion[2]) != std::string::npos) continue;
        std::string format = "<%" + flags + size + conversion + ">";
        for (long long value : {0LL, 1LL, -1LL, 4711LL, LLONG_MIN, LLONG_MAX}) {
          char ours[40], theirs[40];
          EXPECT_EQ(cutils_cstr_snprintf(ours, sizeof ours, format.c_str(), value),
                    snprintf(theirs, sizeof theirs, format.c_str(), value));
          EXPECT_STREQ(ours, theirs) << format;
        }
      }
    }
  }
}

TEST(Formatter, OutputIsCutButItsLengthIsNot) {
  char text[6];
  // The full text "pi 3.14" has 7 characters, of which 5 fit beside the terminator.
  EXPECT_EQ(cutils_cstr_snprintf(text, sizeof text, "%s %.2f", "pi", 3.14159), 7);
  EXPECT_STREQ(text, "pi 3.");
}

TEST(NumberParser, ClampsWhatIsOutOfRange) {
  int32_t value;
  // Base 0 takes the base from the prefix, here hexadecimal after the blank and the sign.
  EXPECT_EQ(cutils_cstr_strtol(value, " -0x10", nullptr, 0), Result::Ok);
  EXPECT_EQ(value, -16);
  // One more than INT32_MAX: the call reports failure but still stores the clamped value.
  EXPECT_EQ(cutils_cstr_strtol(value, "2147483648", nullptr, 10), Result::Failure);
  EXPECT_EQ(value, INT32_MAX);
}

TEST(Split, KeepsEmptyPiecesButGivesNoneForAnEmptyText) {
  // Three commas make four pieces, so ",a,," ends in two empty ones.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"", {}}, {"a", {"a"}}, {"a,bc", {"a", "bc"}}, {",a,,", {"", "a", "", ""}}};
  for (const auto& [text, expected] : cases) {
    std::vector<std::string_view> pieces;
    cutils_cstr_split(text, ',', [&](std::string_view piece) { pieces.push_back(piece); });
    EXPECT_EQ(pieces, expected) << text;
  }
}

TEST(Sha1, GivesThePublishedDigestsHoweverTheInputIsCut) {
  const std::pair<std::string, cutils_sha1_digest> cases[] = {
      {"", {0xda39a3ee, 0x5e6b4b0d, 0x3255bfef, 0x95601890, 0xafd80709}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x84983e44, 0x1c3bd26e, 0xbaae4aa1, 0xf95129e5, 0xe54670f1}},
      {std::string(1'000'000, 'a'), {0x34aa973c, 0xd4c4daa4, 0xf61eeb2b, 0xdbad2731, 0x6534016f}},
  };
  for (const auto& [text, digest] : cases) {
    // Steps of 7 make blocks straddle calls, and steps of 64 hand over whole blocks. A step of
    // 1000 is 15 blocks and 40 bytes, so one call both hashes in place and buffers. For the empty
    // text the loop never runs, and the digest comes from the padding alone.
    for (size_t step : {7, 64, 1000}) {
      cutils_sha1 sha1;
      cutils_sha1_init(sha1);
      for (size_t at = 0; at < text.size(); at += step)
        cutils_sha1_update(sha1, &text[at], std::min(step, text.size() - at));
      EXPECT_EQ(cutils_sha1_final(sha1), digest);
    }
  }
}

TEST(HalfFloat, AgreesWithTheHostButForTiesAndOverflow) {
  constexpr uint16_t kLargest = 0x7BFF, kSign = 0x8000;
  auto host_value = [](uint16_t bits) { return float(std::bit_cast<_Float16>(bits)); };
  // Stops one short of the largest half, so that bits + 1 is still finite and each tie lies
  // between two neighbours.
  for (uint16_t bits = 0; bits < kLargest; ++bits) {
    float value = host_value(bits), tie = (value + host_value(bits + 1)) / 2;
    ASSERT_EQ(cutils_f16_to_f32(bits), value);
    ASSERT_EQ(cutils_f32_to_f16(-value), bits | kSign);
    // The float just below the tie must go down and the tie itself up, which pins the rounding
    // point exactly.
    ASSERT_EQ(cutils_f32_to_f16(std::nextafter(tie, 0.0f)), bits);
    ASSERT_EQ(cutils_f32_to_f16(tie), bits + 1);
    // The exported function follows the rounding mode, by default ties to even, and so must match
    // the host at the very ties where the other one differs.
    ASSERT_EQ(stdlibp_vexa_soft_f32_to_f16(tie), std::bit_cast<uint16_t>(_Float16(tie)));
  }
  EXPECT_EQ(cutils_f32_to_f16(1e9f), kLargest);
}

TEST(Dictionary, BehavesLikeAMapUnderChurn) {
  cutils_strdict names;
  cutils_ptrdict numbers;
  std::map<uintptr_t, void*> model;
  std::mt19937 random;
  for (int step = 0; step < 20'000; ++step) {
    // Only 300 keys over 20,000 steps, so inserts often meet a key that is present and removals
    // one that is absent. Key 0 is never used.
    uintptr_t key = 1 + random() % 300;
    std::string name = std::to_string(key);
    if (random() % 2) {
      void* value = model[key] = reinterpret_cast<void*>(random());
      ASSERT_EQ(cutils_strdict_insert(names, name, value, true), Result::Ok);
      ASSERT_EQ(cutils_ptrdict_insert(numbers, key, value), Result::Ok);
      continue;
    }
    void *by_name = nullptr, *by_number = nullptr;
    // The result is not checked, since the key may be absent. The pointer then stays null and
    // matches the null entry that model[key] creates, which the erase below takes out again.
    cutils_strdict_remove(names, name, &by_name);
    cutils_ptrdict_remove(numbers, key, &by_number);
    ASSERT_EQ(by_name, model[key]);
    ASSERT_EQ(by_number, model[key]);
    model.erase(key);
  }
  EXPECT_EQ(cutils_strdict_count(names), model.size());
  EXPECT_EQ(cutils_ptrdict_count(numbers), model.size());
}

// A word's low half reaches the hash's high half, which the value folds down: words that differ a little above the
// slots of a small table still spread over it. Unfolded, each of them would take slot 0.
TEST(GoldenRatioMixer, WordsThatDifferAboveTheSlotsOfASmallTableSpreadOverIt) {
  constexpr uint64_t kSlots = 256;
  for (unsigned shift : {8, 16, 24, 31}) {
    std::set<uint64_t> taken;
    for (uint64_t word = 0; word < kSlots; ++word) taken.insert(GoldenRatioMixer().mix(word << shift).value() % kSlots);
    // Even a random spread of 256 words over 256 slots leaves about 94 of them empty, so more than
    // 128 taken is asked for, not all.
    EXPECT_GT(taken.size(), kSlots / 2) << shift;
  }
}

// Consecutive words, such as the addresses of records one after another, take slots of their own while they fill at
// most half the table.
TEST(GoldenRatioSlot, ConsecutiveWordsTakeSlotsOfTheirOwn) {
  constexpr unsigned kSlotBits = 10;
  // Starts at zero and at a large word, since the property must not depend on where the run
  // begins. Each run has 512 words for 1024 slots.
  for (uint64_t first : {uint64_t{0}, uint64_t{0x7f12'3456'7000} >> 3}) {
    std::set<uint64_t> taken;
    for (uint64_t word = first; word < first + (1u << kSlotBits) / 2; ++word) {
      uint64_t slot = golden_ratio_slot(word, kSlotBits);
      ASSERT_LT(slot, 1u << kSlotBits);
      taken.insert(slot);
    }
    EXPECT_EQ(taken.size(), (1u << kSlotBits) / 2) << first;
  }
}

TEST(Files, AnOutputNameCannotLeaveTheCurrentDirectory) {
  // The second name begins with a harmless directory yet ends one level above the start, so
  // looking at the beginning of a name is not enough.
  for (const char* name : {"../escaped", "inner/../../escaped"}) {
    UniqueFile file;
    EXPECT_EQ(cutils_cfile_open(file, FileLocation::Output, name, FileMode::Write), Result::Failure) << name;
  }
}

}  // namespace
}  // namespace quor
