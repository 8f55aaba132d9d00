/*
 * Checks how a program's log builds its text, runs out of memory and survives a save and load.
 * Each test gets its own device context, and its logs and writers draw on that device's heap. Text
 * goes in through the append calls, leaves through a writer sized beforehand, and comes back
 * through a reader. A log that has failed stays failed until it is cleared, so the order of calls
 * within a test matters.
 */
#include "cpom/program_log.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"

namespace quor {
namespace {

// Logs whose text comes from a device's program heap.
class ProgramLog : public testing::Test {
 protected:
  gles_program_log make_log() {
    gles_program_log made;
    gles_program_log_init(made, *context_);
    return made;
  }

  // A saved log of one line, "L0005 text".
  std::vector<uint8_t> saved_line() {
    gles_program_log saved = make_log();
    gles_program_log_append(saved, "L0005", "text");
    // The log says beforehand how many bytes it will write, and the writer is made for exactly
    // that many; the check below ties the two together.
    gles_mem_writer_ptr writer = gles_mem_writer_create(heap(), gles_program_log_serialized_size(saved));
    gles_program_log_save(saved, *writer);
    std::span<const uint8_t> written = gles_mem_writer_data(*writer);
    EXPECT_EQ(written.size(), gles_program_log_serialized_size(saved));
    // The span only views the writer's bytes, so they are copied into a vector that can outlive
    // the writer.
    return {written.begin(), written.end()};
  }

  cmem_heap& heap() { return context_->cpom->heap; }

  TestContext context_{{gles_program_device_init, gles_program_device_term}};
};

TEST_F(ProgramLog, AppendsPrefixBlankMessageNewline) {
  gles_program_log log = make_log();
  gles_program_log_append(log, "L0003", "abc");
  gles_program_log_append(log, "", "x\n");
  // The blank is added even after an empty prefix, and the newline even after a message that ends
  // in one: 10 characters for the first line, 4 for the second.
  EXPECT_EQ(gles_program_log_text(log), "L0003 abc\n x\n\n");
  EXPECT_EQ(gles_program_log_length(log), 14u);
}

TEST_F(ProgramLog, CutsAFormattedMessageTo1535Characters) {
  gles_program_log log = make_log();
  std::string message(2000, 'm');
  gles_program_log_appendf(log, "L0001", "%s", message.c_str());
  // The limit counts the message alone. The prefix, blank and newline come on top, so the log
  // holds 6 + 1535 + 1 = 1542 characters.
  EXPECT_EQ(gles_program_log_text(log), "L0001 " + message.substr(0, 1535) + "\n");
}

TEST_F(ProgramLog, RawBytesNeedReservedRoom) {
  gles_program_log log = make_log();
  // With no room reserved the whole text is dropped, without a failure that would stick to the
  // log.
  gles_program_log_append_raw(log, "not reserved");
  EXPECT_EQ(gles_program_log_length(log), 0u);
  EXPECT_EQ(gles_program_log_reserve(log, 4), 0);
  gles_program_log_append_raw(log, "abcd");
  EXPECT_EQ(gles_program_log_text(log), "abcd");
}

TEST_F(ProgramLog, AFailedGrowthLeavesTheFallbackLineUntilCleared) {
  gles_program_log log = make_log();
  gles_program_log_append(log, "L0001", "lost");
  // No heap can give this much, so the call returns 2, and the fallback line takes the place of
  // the text already logged.
  EXPECT_EQ(gles_program_log_reserve(log, SIZE_MAX), 2);
  EXPECT_EQ(gles_program_log_text(log), kProgramLogOutOfMemory);
  EXPECT_EQ(gles_program_log_length(log), kProgramLogOutOfMemory.size());
  gles_program_log_append(log, "L0001", "ignored");
  // Even one byte is refused now, since the failure is a state of the log and not of the one
  // request.
  EXPECT_EQ(gles_program_log_reserve(log, 1), 2);
  EXPECT_EQ(gles_program_log_text(log), kProgramLogOutOfMemory);
  gles_program_log_clear(log);
  EXPECT_EQ(gles_program_log_length(log), 0u);
  gles_program_log_append(log, "L0002", "kept");
  EXPECT_EQ(gles_program_log_text(log), "L0002 kept\n");
}

TEST_F(ProgramLog, SavesAndLoadsItsText) {
  std::vector<uint8_t> saved = saved_line();
  gles_program_log loaded = make_log();
  gles_mem_reader reader(saved);
  EXPECT_TRUE(gles_program_log_load(loaded, reader));
  EXPECT_EQ(gles_program_log_text(loaded), "L0005 text\n");
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST_F(ProgramLog, AnEmptySavedLogLeavesTheTargetAlone) {
  gles_program_log empty = make_log();
  gles_mem_writer_ptr writer = gles_mem_writer_create(heap(), gles_program_log_serialized_size(empty));
  gles_program_log_save(empty, *writer);
  // Just the count of the text; an empty log adds nothing after it.
  EXPECT_EQ(gles_mem_writer_data(*writer).size(), 8u);
  gles_program_log target = make_log();
  gles_program_log_append(target, "L0001", "old");
  gles_mem_reader reader(gles_mem_writer_data(*writer));
  EXPECT_TRUE(gles_program_log_load(target, reader));
  EXPECT_EQ(gles_program_log_text(target), "L0001 old\n");
}

TEST_F(ProgramLog, RefusesDamagedEntries) {
  std::vector<uint8_t> saved = saved_line();
  // One byte less than the 8-byte count, so the load fails before there is any text to make room
  // for.
  std::vector<uint8_t> short_count(saved.begin(), saved.begin() + 7);
  std::vector<uint8_t> short_text(saved.begin(), saved.end() - 1);
  std::vector<uint8_t> unterminated = saved;
  unterminated.back() = 'x';

  gles_program_log log = make_log();
  gles_mem_reader reader(short_count);
  EXPECT_FALSE(gles_program_log_load(log, reader));
  EXPECT_EQ(gles_program_log_length(log), 0u);

  reader = gles_mem_reader(short_text);
  EXPECT_FALSE(gles_program_log_load(log, reader));
  EXPECT_EQ(gles_program_log_text(log), kProgramLogOutOfMemory);

  // Without this the log would keep the fallback line from the case before, and the length check
  // below would fail.
  gles_program_log_clear(log);
  reader = gles_mem_reader(unterminated);
  EXPECT_FALSE(gles_program_log_load(log, reader));
  EXPECT_EQ(gles_program_log_length(log), 0u);
}

// A writer takes what fits in the size it was made for, and tells how much that was.
TEST_F(ProgramLog, AWriterKeepsToItsSize) {
  gles_mem_writer_ptr writer = gles_mem_writer_create(heap(), 8);
  ASSERT_TRUE(writer);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(gles_mem_writer_write(*writer, {}), 0u);
  EXPECT_EQ(gles_mem_writer_write(*writer, bytes), 8u);
  // A full writer takes nothing more, and the bytes it already holds stay as they are.
  EXPECT_EQ(gles_mem_writer_write(*writer, bytes), 0u);
  EXPECT_THAT(gles_mem_writer_data(*writer), testing::ElementsAreArray(bytes, 8));
}

}  // namespace
}  // namespace quor
