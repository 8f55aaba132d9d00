#include <gtest/gtest.h>

#include <optional>

#include "cctx/tests/test_context.h"
#include "cmar/queue.h"
#include "cmar/src/runtime.h"

namespace quor {
namespace {

constexpr int64_t kMicrosecond = 1'000;
constexpr int64_t kMillisecond = 1'000 * kMicrosecond;

TEST(BackendLinger, AnOpenBatchKeepsTheBackEndAwakeOnlyForAWhileAfterItsOpening) {
  struct Case {
    uint64_t idle;
    uint32_t open_batches;
    uint64_t since_last_opening;
    bool stays_awake;
  };
  constexpr Case kCases[] = {
      {100 * kMicrosecond, 0, 0, true},                     // Just fallen idle.
      {500 * kMicrosecond, 0, 0, false},                    // No client enqueues.
      {500 * kMicrosecond, 1, 400 * kMicrosecond, true},    // Opened as the back end fell idle.
      {1500 * kMicrosecond, 1, 1900 * kMicrosecond, true},  // Opened while the back end still worked.
      {1000 * kMicrosecond, 1, 5 * kMillisecond, false},    // Left open, perhaps never to be flushed.
      {1000 * kMicrosecond, 3, 10 * kMillisecond, false},   // All the open ones too.
      {2500 * kMicrosecond, 1, 100 * kMicrosecond, false},  // However lately, not for ever.
  };
  for (const Case& row : kCases) {
    EXPECT_EQ(cmar_backend_stays_awake(row.idle, row.open_batches, row.since_last_opening), row.stays_awake)
        << "idle " << row.idle << " ns, " << row.open_batches << " open, the last opened " << row.since_last_opening
        << " ns ago";
  }
}

// A batch counts from when the back end first finds it open; one found again keeps that time.
TEST(BackendLinger, TheBatchOpenedLastCountsFromWhenTheBackEndFirstFindsIt) {
  struct Step {
    uint64_t opening;
    int64_t now;
    std::optional<uint64_t> since_opening;
  };
  constexpr Step kSteps[] = {
      {0, 1 * kMillisecond, std::nullopt},                     // None open.
      {4, 2 * kMillisecond, 0},                                // First found.
      {4, 3 * kMillisecond, 1 * kMillisecond},                 // Found again, in this linger or a later one.
      {0, 4 * kMillisecond, std::nullopt},                     // Flushed.
      {5, 5 * kMillisecond + kMicrosecond, 0},                 // Another one.
      {5, 9 * kMillisecond, 4 * kMillisecond - kMicrosecond},  // Left open.
  };
  cmar_opening_sight sight;
  for (const Step& step : kSteps) {
    EXPECT_EQ(cmar_backend_time_since_opening(sight, step.opening, step.now), step.since_opening)
        << "opening " << step.opening << " at " << step.now << " ns";
  }
}

// What the back end reads of the clients' batches: whether the batch opened last is still open.
TEST(BackendLinger, OnlyTheBatchOpenedLastIsASignOfEnqueuingUntilItsFlush) {
  TestContext context;
  const cmar_state& runtime = *context->cmar;
  auto is_enqueuing = [&runtime] { return runtime.open_batches != 0 && runtime.last_batch_opened != 0; };
  RefPtr<cmar_queue> left_open = cmar_create_queue(*context, {});
  RefPtr<cmar_queue> flushed = cmar_create_queue(*context, {});
  RefPtr<cmar_queue> later = cmar_create_queue(*context, {});
  auto open = [](cmar_queue& queue) { ASSERT_EQ(cmar_enqueue_marker(queue, {}, nullptr, nullptr), Result::Ok); };

  open(*left_open);
  open(*flushed);
  ASSERT_EQ(cmar_queue_flush(*flushed), Result::Ok);
  EXPECT_FALSE(is_enqueuing());  // Only the one left open is open.

  open(*flushed);
  open(*later);
  ASSERT_EQ(cmar_queue_flush(*flushed), Result::Ok);
  EXPECT_TRUE(is_enqueuing());  // The later one is open still.
  ASSERT_EQ(cmar_queue_flush(*later), Result::Ok);
  EXPECT_FALSE(is_enqueuing());
  EXPECT_EQ(cmar_queue_finish(*left_open), Result::Ok);
}

}  // namespace
}  // namespace quor
