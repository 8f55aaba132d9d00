// The programs that decide on a frame's tile signatures, run on the simulator over hand-made frames and compared with
// a model of their contract: the two pilots, each for one frame, and the fragment pass, which runs the pilot that
// each of its entries names.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/descriptors/framebuffer.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::FramebufferDescriptor;
using gpu::FramebufferExtension;

constexpr uint64_t kHeld = 0x600d5167;  // A word that says the signatures are true, as any word but 0 does.

// A frame descriptor with its extension, and a tile status area: the word, then the signatures.
struct alignas(64) test_frame {
  FramebufferDescriptor main;
  FramebufferExtension extension;
};
struct alignas(64) status_area {
  uint64_t word = 0;
  uint8_t rest[kSignaturesOffset - sizeof(uint64_t)] = {};
  uint64_t signatures[8] = {};
};

struct frame_case {
  uint64_t word;
  uint8_t tag;
  bool has_signatures = true;
};

// What a pilot leaves of the frame's read bit and word.
struct outcome {
  bool reads;
  uint64_t word;
  bool operator==(const outcome&) const = default;
};
outcome model(const frame_case& c, bool keeps_reads, bool read_before) {
  if (!c.has_signatures) return {read_before, c.word};
  const bool reads = keeps_reads && !(c.tag & signature_tag::kNoReads) && c.word != 0;
  if (!keeps_reads) return {reads, 0};
  return {reads, c.tag & signature_tag::kRewritesAll ? kSignaturesTrue : c.word};
}

std::vector<frame_case> frame_cases() {
  std::vector<frame_case> cases;
  for (const uint64_t word : {uint64_t{0}, kHeld}) {
    for (const uint8_t tag : {0, 1, 4, 5}) cases.push_back({word, uint8_t(tag)});
  }
  cases.push_back({kHeld, 0, false});
  return cases;
}

// The frames of the cases in GPU memory, each reading signatures before the run, so that a pilot that forbids it
// must say so; the entry of frame n names it with its case's tag.
struct frames {
  std::span<test_frame> descriptors;
  std::span<status_area> areas;

  frames(test::InternalProgramMachine& machine, const std::vector<frame_case>& cases)
      : descriptors(machine.allocate<test_frame>(cases.size())), areas(machine.allocate<status_area>(cases.size())) {
    for (size_t n = 0; n < cases.size(); ++n) {
      descriptors[n]
          .main.set(FramebufferDescriptor::kReadSignatures, true)
          .set(FramebufferDescriptor::kWriteSignatures, true)
          .set(FramebufferDescriptor::kWidthMinus1, 63);
      const uint64_t signatures = reinterpret_cast<uint64_t>(areas[n].signatures);
      descriptors[n].extension.set(FramebufferExtension::kSignatures, cases[n].has_signatures ? signatures : 0);
      areas[n].word = cases[n].word;
    }
  }
  uint64_t address(size_t n, const frame_case& c) const { return reinterpret_cast<uint64_t>(&descriptors[n]) | c.tag; }
  outcome of(size_t n) const {
    return {descriptors[n].main.get(FramebufferDescriptor::kReadSignatures), areas[n].word};
  }
  // Nothing else of the frame changes.
  bool keeps_the_rest(size_t n) const {
    return descriptors[n].main.get(FramebufferDescriptor::kWriteSignatures) &&
           descriptors[n].main.get(FramebufferDescriptor::kWidthMinus1) == 63;
  }
};

TEST(TileSignaturePrograms, APilotDecidesForItsFrame) {
  const std::vector<frame_case> cases = frame_cases();
  for (const bool keeps_reads : {true, false}) {
    SCOPED_TRACE(keeps_reads ? "CRC_FLAGS_PILOT_DEFAULT" : "CRC_FLAGS_PILOT_DISABLECRCREAD");
    test::InternalProgramMachine machine;
    frames made(machine, cases);
    for (size_t n = 0; n < cases.size(); ++n) {
      SCOPED_TRACE(n);
      const fragment_pass_entry entry{.record = 0, .address = made.address(n, cases[n])};
      std::vector<uint64_t> arguments(1);
      arguments[to_underlying(crc_pilot_binding::entry)] = machine.upload_one(entry);
      const internal_program program =
          keeps_reads ? internal_program::CRC_FLAGS_PILOT_DEFAULT : internal_program::CRC_FLAGS_PILOT_DISABLECRCREAD;
      ASSERT_EQ(machine.run(program, {1, 1, 1}, {.arguments = arguments}), "");
      EXPECT_EQ(made.of(n), model(cases[n], keeps_reads, true));
      EXPECT_TRUE(made.keeps_the_rest(n));
    }
  }
}

// Every entry of a full block runs the pilot that its record names; an entry of another record is passed over, and
// so are the entries past the count.
TEST(TileSignaturePrograms, TheFragmentPassRunsThePilotOfEachEntry) {
  const fragment_pass_pilots pilots{.keeps_reads = 0x40404040400, .no_reads = 0x41414141400};
  constexpr uint64_t kOtherRecord = 0x51515151500;
  const std::vector<frame_case> kinds = frame_cases();
  std::vector<frame_case> cases;
  std::vector<uint64_t> records;
  for (uint32_t n = 0; n < kFragmentPassBlockEntries + 2; ++n) {
    cases.push_back(kinds[n % kinds.size()]);
    const uint64_t choices[] = {pilots.keeps_reads, pilots.no_reads, kOtherRecord};
    records.push_back(choices[n / kinds.size() % 3]);
  }
  test::InternalProgramMachine machine;
  frames made(machine, cases);
  fragment_pass_block& block = machine.allocate<fragment_pass_block>(1)[0];
  block.count = kFragmentPassBlockEntries - 1;
  for (uint32_t n = 0; n < kFragmentPassBlockEntries; ++n)
    block.entries[n] = {.record = records[n], .address = made.address(n, cases[n])};
  std::vector<uint64_t> arguments(2);
  arguments[to_underlying(fragment_pass_binding::block)] = reinterpret_cast<uint64_t>(&block);
  arguments[to_underlying(fragment_pass_binding::pilots)] = machine.upload_one(pilots);
  ASSERT_EQ(machine.run(internal_program::FRAGMENT_PASS_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const bool runs = n < block.count && records[n] != kOtherRecord;
    const outcome untouched{true, cases[n].word};
    EXPECT_EQ(made.of(n), runs ? model(cases[n], records[n] == pilots.keeps_reads, true) : untouched);
    EXPECT_TRUE(made.keeps_the_rest(n));
  }
}

}  // namespace
}  // namespace quor::vulkan
