/*
 * Drives the runtime as clients do and checks the status of its events, the order of its commands
 * and what the jobs wrote. Many tests enqueue stamps, jobs that write the clock into memory that
 * starts as zero, so a word still zero means that its job did not write, and two words compared
 * tell which job ran first. Through `sim::control` a test holds, shuffles or fails jobs to force
 * the state that it wants. What is enqueued reaches the back end with a flush, a finish or the
 * release of the queue's last reference.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>

#include <random>
#include <set>
#include <thread>

#include "base/base.h"
#include "cctx/tests/test_context.h"
#include "cmar/executor.h"
#include "cmem/gpu_heap.h"
#include "cmem/linear.h"
#include "gpu/descriptors/job.h"
#include "osu/sync.h"
#include "simulator/kernel/control.h"

namespace quor {
namespace {

using Event = RefPtr<cmar_event>;

class Runtime : public testing::Test {
 protected:
  explicit Runtime(Flags<ClientApi> interfaces = Flags<ClientApi>(ClientApi::Gles) | ClientApi::OpenCl)
      : context(interfaces) {
    cmem_linear2_init(memory, *context, 16, {MemChannel::Unnamed, MemFlag::ReadWrite});
  }
  // Undoes what a test set in the simulator, such as a memory limit, before the members are
  // destroyed: the context then shuts down without it, and the next test starts afresh.
  ~Runtime() override { sim::control::reset(); }

  // Built from empty braces, so numbers without a default of their own start at zero. The
  // destructor is not run; the memory stays with the fixture.
  template <typename T>
  T& gpu_new() {
    return *new (cmem_linear2_alloc(memory, sizeof(T), 6)) T{};
  }

  RefPtr<cmar_queue> new_queue(Flags<QueueFlag> flags = QueueFlag::OutOfOrder) {
    return cmar_create_queue(*context, flags);
  }

  Event enqueue(cmar_queue& queue, cmar_executor_queue* executor, void* target, const std::vector<Event>& waits = {},
                WaitKind kind = WaitKind::Data, const cmar_metadata* metadata = nullptr) {
    cmar_eventlist_ptr list = cmar_eventlist_get(*context);
    for (const Event& event : waits) cmar_eventlist_add(*list, event.get(), kind);
    Event event;
    EXPECT_EQ(cmar_enqueue_commands(queue, executor, target, list.get(), nullptr, metadata, &event), Result::Ok);
    return event;
  }

  // A job that writes the GPU's clock.
  Event stamp(cmar_queue& queue, uint64_t& time, const std::vector<Event>& waits = {}, WaitKind kind = WaitKind::Data) {
    auto& job = gpu_new<gpu::WriteValueJob>();
    job.target = gpu_address_of(&time);
    cmar_job_chain chain{gpu_address_of(&job), gpu::CoreRequirement::WriteValue};
    // `chain` ends with this call, while the command may run much later: the runtime must be done
    // with the pointer when the enqueue returns.
    return enqueue(queue, context->gl_executor, &chain, waits, kind);
  }

  Event soft_job(cmar_queue& queue, gpu::SoftJobCode code, void* record, const std::vector<Event>& waits = {}) {
    cmar_metadata metadata{.soft_job = cmar_soft_job{code, gpu_address_of(record)}};
    return enqueue(queue, context->gl_executor, nullptr, waits, WaitKind::Data, &metadata);
  }

  // The event's command must have been flushed, or nothing moves it to Running and this blocks.
  // The wait also keeps `running` alive until the callback has set it.
  static void wait_until_running(cmar_event& event) {
    SyncObject running;
    auto set = [](cmar_event*, EventStatus, void* object) { static_cast<SyncObject*>(object)->set(); };
    cmar_event_add_callback(event, set, &running, EventStatus::Running);
    running.wait();
  }

  // Stamps on one queue while a chain of markers on another flushes each next marker from the completion callback of
  // the one before. The back end runs the callbacks, so it has a message waiting each time it looks for work; it must
  // still read the kernel's events, or the stamp completes only once the chain has ended.
  void complete_while_messages_keep_coming() {
    RefPtr<cmar_queue> gpu_queue = new_queue({});
    uint64_t& time = gpu_new<uint64_t>();
    Event stamped = stamp(*gpu_queue, time);
    ASSERT_EQ(cmar_queue_flush(*gpu_queue), Result::Ok);
    // Far more markers than the GPU takes to run one job.
    constexpr int kMarkers = 1'000'000;
    RefPtr<cmar_queue> relayed = new_queue({});
    MarkerRelay relay{relayed.get(), stamped.get(), kMarkers};
    // The first link is passed on from this thread, with no event, as `pass_on` looks only at its
    // data. Later links run as callbacks on `relay`, which lies on this stack, so the wait below
    // must last until one of them has set `ended`.
    MarkerRelay::pass_on(nullptr, EventStatus::Complete, &relay);
    relay.ended.wait();
    EXPECT_EQ(cmar_event_get_status(*stamped), EventStatus::Complete);
    // Markers left over show that the chain ended because the stamp was final, not because it ran
    // its length.
    EXPECT_GT(relay.markers_left, 0);
    EXPECT_EQ(cmar_queue_finish(*relayed), Result::Ok);
  }

  TestContext context;
  cmem_linear2 memory;

 private:
  // Flushes the next marker of the chain, until the awaited event is final or the chain has run its length.
  struct MarkerRelay {
    static void pass_on(cmar_event*, EventStatus, void* data) {
      auto& relay = *static_cast<MarkerRelay*>(data);
      // The count falls only while the awaited event is not final. From 1,000,000, the millionth
      // call brings it to 0 and ends the chain, after 999,999 markers.
      if (is_final(cmar_event_get_status(*relay.awaited)) || --relay.markers_left == 0) return relay.ended.set();
      Event next;
      cmar_enqueue_marker(*relay.queue, {}, nullptr, &next);
      // Added before the flush: a marker already complete would run the callback at once on this
      // thread, and the links could then nest in one another.
      cmar_event_add_callback(*next, pass_on, &relay);
      cmar_queue_flush(*relay.queue);
    }

    cmar_queue* queue;
    cmar_event* awaited;
    int markers_left;
    SyncObject ended;
  };
};

// Keeps the thread that starts the runtime, and so the runtime's threads, on one processor: the back end has none to
// spare and sleeps as soon as it is idle.
class OneProcessor {
 protected:
  OneProcessor() {
    sched_getaffinity(0, sizeof processors_, &processors_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof processors_, &processors_); }

 private:
  cpu_set_t processors_;
};

// Bases are built in the order listed: the thread is pinned before `Runtime` makes the context,
// whose threads inherit the mask. They are destroyed in reverse, so the old mask comes back only
// once the context has gone.
class RuntimeOnOneProcessor : private OneProcessor, public Runtime {};

// Only Vulkan's contexts have just-in-time memory.
class RuntimeWithJitMemory : public Runtime {
 protected:
  RuntimeWithJitMemory() : Runtime(ClientApi::Vulkan) {}
};

// Three clients enqueue 1000 stamps each, which wait for one another's. In whatever order the jobs
// run, a command's time must not lie before that of one it waited for.
TEST_F(Runtime, RandomDependenciesFromManyThreadsCompleteInAValidOrder) {
  struct Node {
    uint64_t* time;
    Event event;
    std::vector<size_t> after;
  };
  std::vector<Node> nodes;
  std::mutex mutex;
  sim::control::shuffle_jobs(7);
  // Far more commands than there are atom numbers pile up before the first may run.
  sim::control::hold_jobs();

  auto client = [&](unsigned seed) {
    std::mt19937 random(seed);
    RefPtr<cmar_queue> queue = new_queue();
    for (int count = 0; count < 1000; ++count) {
      Node node{&gpu_new<uint64_t>()};
      std::vector<Event> waits;
      std::unique_lock lock(mutex);
      // Up to 4 waits as a rule, but up to 119 at every hundredth command, more than the 8 that a
      // command can hold in itself. None are drawn while there is no node yet.
      for (unsigned wanted = random() % (count % 100 ? 5 : 120); wanted-- && !nodes.empty();) {
        // One of the latest 200 nodes: with 500 of them, an index from 300 to 499. The same one
        // may be drawn twice. Indices are kept, since `nodes` moves its elements as it grows.
        node.after.push_back(nodes.size() - 1 - random() % std::min<size_t>(nodes.size(), 200));
        waits.push_back(nodes[node.after.back()].event);
      }
      // The enqueue goes on without the lock, so that the clients meet in the runtime itself. The
      // node is listed only once it has its event, so that others find no null one to wait for.
      lock.unlock();
      node.event = stamp(*queue, *node.time, waits, random() % 2 ? WaitKind::Data : WaitKind::Order);
      // About one command in eight is followed by a flush. What is still open at the end is
      // flushed when `queue` gives up its last reference as the client returns.
      if (random() % 8 == 0) cmar_queue_flush(*queue);
      // The first client to get here has itself enqueued 401 commands while the jobs were held.
      if (count == 400) sim::control::release_jobs();
      lock.lock();
      nodes.push_back(std::move(node));
    }
  };
  for (std::jthread threads[] = {std::jthread(client, 1), std::jthread(client, 2), std::jthread(client, 3)};
       auto& thread : threads) {
    thread.join();
  }

  for (const Node& node : nodes) ASSERT_EQ(cmar_event_wait(*node.event), EventStatus::Complete);
  for (const Node& node : nodes) {
    ASSERT_NE(*node.time, 0u);
    // Equal times pass: two jobs may read the same value of the clock.
    for (size_t earlier : node.after) ASSERT_LE(*nodes[earlier].time, *node.time);
  }
}

TEST_F(Runtime, WhatTheGpuWritesThroughAnAliasReachesItsPiece) {
  cmem_gpu_heap heap;
  ASSERT_EQ(cmem_gpu_heap_init(heap, *context, 16, {MemChannel::Unnamed, MemFlag::ReadWrite}), Result::Ok);
  const std::vector<uint8_t> zeros(kPageSize);
  cmem_gpu_handle pieces[2];
  for (cmem_gpu_handle& piece : pieces)
    ASSERT_EQ(cmem_gpu_upload(heap, piece, zeros.data(), kPageSize, kPageSizeLog2), Result::Ok);
  cmem_alias alias;
  ASSERT_EQ(cmem_alias_create(alias, pieces), Result::Ok);

  RefPtr<cmar_queue> queue = new_queue();
  // One stride in lies the start of the second piece, so the stamp must appear there and leave the
  // first at zero.
  stamp(*queue, *reinterpret_cast<uint64_t*>(alias.address + alias.stride));
  EXPECT_EQ(cmar_queue_finish(*queue), Result::Ok);
  EXPECT_EQ(*reinterpret_cast<uint64_t*>(pieces[0].address), 0u);
  EXPECT_NE(*reinterpret_cast<uint64_t*>(pieces[1].address), 0u);
  // Only after the finish, since the GPU may write through the alias until then.
  cmem_alias_destroy(alias);
}

// A command that completes behind an earlier one that is still held back is not retired until that one is.
TEST_F(Runtime, CommandsAreRetiredInTheOrderOfTheirNumbers) {
  auto& state = gpu_new<gpu::SoftEventState>();
  uint64_t& time = gpu_new<uint64_t>();
  RefPtr<cmar_queue> queue = new_queue();
  Event held;
  // In these tests it is the command of `cmar_enqueue_signal` that is held back, until one of
  // `cmar_enqueue_wait` with the same state releases it. The queue is out of order, so the stamp
  // behind it may complete meanwhile.
  cmar_enqueue_signal(*queue, *context->gl_executor, nullptr, nullptr, gpu_address_of(&state), &held);
  Event stamped = stamp(*queue, time);
  ASSERT_EQ(cmar_queue_flush(*queue), Result::Ok);
  EXPECT_EQ(cmar_event_get_number(*held), 1u);
  EXPECT_EQ(cmar_event_get_number(*stamped), 2u);
  EXPECT_FALSE(cmar_queue_has_retired(*queue, 0));

  EXPECT_EQ(cmar_event_wait(*stamped), EventStatus::Complete);
  EXPECT_FALSE(cmar_queue_has_retired(*queue, cmar_event_get_number(*held)));
  EXPECT_FALSE(cmar_queue_has_retired(*queue, cmar_event_get_number(*stamped)));

  RefPtr<cmar_queue> setter = new_queue();
  cmar_enqueue_wait(*setter, *context->gl_executor, nullptr, nullptr, gpu_address_of(&state), nullptr);
  ASSERT_EQ(cmar_queue_flush(*setter), Result::Ok);
  // A finish returns once its marker reached the head of the queue, behind every earlier command retired.
  ASSERT_EQ(cmar_queue_finish(*queue), Result::Ok);
  EXPECT_TRUE(cmar_queue_has_retired(*queue, cmar_event_get_number(*held)));
  EXPECT_TRUE(cmar_queue_has_retired(*queue, cmar_event_get_number(*stamped)));
  // Numbers count the queue's own markers too: 1 was held, 2 the first stamp, 3 the marker of the
  // finish, so this one is 4.
  EXPECT_EQ(cmar_event_get_number(*stamp(*queue, time)), 4u);
  EXPECT_EQ(cmar_queue_finish(*setter), Result::Ok);
  EXPECT_EQ(cmar_queue_finish(*queue), Result::Ok);
}

// The back end frees the events of completed commands, and clients make them again in that memory: however many
// rounds of commands a queue runs, its events lie where those of the last two rounds lay, with a failed enqueue in
// each round, which gives back the command that it took.
TEST_F(Runtime, EventsAreMadeAgainWhereTheBackEndFreedThem) {
  constexpr int kRounds = 50;
  constexpr size_t kCommands = 100;
  const std::vector<gpu::JitAllocation> too_many(UINT16_MAX + 1);
  const cmar_metadata unpackable{.allocations = too_many};
  RefPtr<cmar_queue> queue = new_queue();
  std::set<const cmar_event*> made;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t index = 0; index < kCommands; ++index) {
      // Only the batch keeps the event once this reference goes.
      Event event;
      ASSERT_EQ(cmar_enqueue_command_array(*queue, nullptr, {}, nullptr, &event, WaitKind::Data), Result::Ok);
      made.insert(event.get());
    }
    EXPECT_EQ(cmar_enqueue_commands(*queue, context->gl_executor, nullptr, nullptr, nullptr, &unpackable, nullptr),
              Result::BadInput);
    Event marker;
    ASSERT_EQ(cmar_enqueue_marker(*queue, {}, nullptr, &marker), Result::Ok);
    made.insert(marker.get());
    ASSERT_EQ(cmar_queue_flush(*queue), Result::Ok);
    ASSERT_EQ(cmar_event_wait(*marker), EventStatus::Complete);
  }
  // 50 rounds make 5,050 events, yet at most 202 addresses may be seen. Two rounds' worth are
  // allowed because a round can start before the back end has freed all the events of the one
  // before.
  EXPECT_LE(made.size(), 2 * (kCommands + 1));
}

TEST_F(Runtime, AFaultFailsDataDependantsOnly) {
  RefPtr<cmar_queue> queue = new_queue();
  auto& times = gpu_new<std::array<uint64_t, 3>>();
  sim::control::hold_jobs();
  // The failure falls on the next job to run. That is `faulty`, since the two other stamps wait
  // for it, and the hold keeps it from running before they are enqueued.
  sim::control::fail_next_job(gpu::EventCode::JobInvalid);
  Event faulty = stamp(*queue, times[0]);
  Event by_data = stamp(*queue, times[1], {faulty});
  Event by_order = stamp(*queue, times[2], {faulty}, WaitKind::Order);
  Event on_host = enqueue(*queue, nullptr, nullptr, {by_data});
  cmar_queue_flush(*queue);
  // The jobs are let go only once the dependant is Running, so the failure must also reach a
  // command that is already on its way.
  wait_until_running(*by_data);
  sim::control::release_jobs();

  EXPECT_EQ(static_cast<uint32_t>(cmar_event_wait(*faulty)), 0x80004003);
  EXPECT_EQ(cmar_event_wait(*by_data), EventStatus::DependencyFailed);
  // The failure travels on: `on_host` waits for `by_data` alone, which itself failed only through
  // its dependency.
  EXPECT_EQ(cmar_event_wait(*on_host), EventStatus::DependencyFailed);
  EXPECT_EQ(cmar_event_wait(*by_order), EventStatus::Complete);
  EXPECT_EQ(times[1], 0u);
  EXPECT_TRUE(cmar_queue_has_error(*queue));

  EventStatus told = EventStatus::Queued;
  // On an event that is already final the callback runs within this call, so `told` can be checked
  // without a wait.
  cmar_event_add_callback(
      *by_data, [](cmar_event*, EventStatus status, void* out) { *static_cast<EventStatus*>(out) = status; }, &told);
  EXPECT_EQ(told, EventStatus::DependencyFailed);
}

TEST_F(Runtime, ABadAddressIsAFaultOfThatCommand) {
  RefPtr<cmar_queue> queue = new_queue();
  uint64_t on_the_stack = 0;
  Event event = stamp(*queue, on_the_stack);
  // Ok although the command faulted: the fault shows in the command's own event, checked next.
  EXPECT_EQ(cmar_queue_finish(*queue), Result::Ok);
  EXPECT_TRUE(is_error(cmar_event_get_status(*event)));
  EXPECT_EQ(on_the_stack, 0u);
  EXPECT_NE(sim::control::last_fault().find("write-value target"), std::string::npos);
}

// The job's target is where the kernel writes the address of the allocation: the job writes into the memory only if the
// allocation was made before it ran. Taking the same id again, while the first holds it, fails the allocation, and
// the job behind it with it.
TEST_F(RuntimeWithJitMemory, ACommandsAllocationsAreMadeBeforeItsChainAndFailIt) {
  RefPtr<cmar_queue> queue = new_queue();
  auto& jobs = gpu_new<std::array<gpu::WriteValueJob, 2>>();
  std::array<Event, 2> events;
  for (size_t index = 0; index < jobs.size(); ++index) {
    const gpu::JitAllocation allocation{
        .result_address = gpu_address_of(&jobs[index].target), .virtual_pages = 1, .committed_pages = 1, .id = 1};
    const cmar_metadata metadata{.allocations = {&allocation, 1}};
    cmar_job_chain chain{gpu_address_of(&jobs[index]), gpu::CoreRequirement::WriteValue};
    std::vector<Event> waits;
    if (index) waits.push_back(events[0]);
    // The second waits by Order, so it would inherit no failure from the first. Its error must
    // come from its own allocation, which takes id 1 again.
    events[index] = enqueue(*queue, context->gl_executor, &chain, waits, WaitKind::Order, &metadata);
  }
  const uint8_t id = 1;
  Event freed;
  ASSERT_EQ(cmar_enqueue_host_callback(*queue, *context->gl_executor, nullptr, {&id, 1}, &freed), Result::Ok);
  cmar_queue_flush(*queue);

  EXPECT_EQ(cmar_event_wait(*events[0]), EventStatus::Complete);
  EXPECT_NE(jobs[0].target, 0u);
  EXPECT_TRUE(is_error(cmar_event_wait(*events[1])));
  EXPECT_EQ(jobs[1].target, 0u);
  EXPECT_TRUE(cmar_queue_has_error(*queue));
}

TEST_F(Runtime, AllocationsNeedTheGpuExecutorAndNoSoftJob) {
  RefPtr<cmar_queue> queue = new_queue();
  const gpu::JitAllocation allocation{.virtual_pages = 1, .committed_pages = 1, .id = 1};
  cmar_metadata metadata{.allocations = {&allocation, 1}};
  Event event;
  EXPECT_EQ(cmar_enqueue_commands(*queue, nullptr, nullptr, nullptr, nullptr, &metadata, &event), Result::BadInput);
  uint64_t word = 0;
  metadata.soft_job = cmar_soft_job{gpu::SoftJobCode::EventSet, gpu_address_of(&word)};
  EXPECT_EQ(cmar_enqueue_commands(*queue, context->gl_executor, nullptr, nullptr, nullptr, &metadata, &event),
            Result::BadInput);
  // The refused enqueues must leave nothing behind that would keep the queue from finishing.
  EXPECT_EQ(cmar_queue_finish(*queue), Result::Ok);
}

TEST_F(Runtime, ACommandChainReachesTheKernelInOneSubmission) {
  // Each hook call notes whether it came before or after the submission.
  static std::string calls;
  // The string is static because the hooks are plain function pointers and can capture nothing; it
  // is cleared in case the test runs more than once in a process.
  calls.clear();
  cmar_set_api_callback(*context, ApiClient::Egl, ApiHook::BeforeSubmit, [](void*) { calls += 'b'; });
  cmar_set_api_callback(*context, ApiClient::Egl, ApiHook::AfterSubmit, [](void*) { calls += 'a'; });
  cmar_metadata metadata;
  cmar_metadata_set(metadata, ApiClient::Egl, &metadata);
  constexpr size_t kChain = 40;
  RefPtr<cmar_queue> queue = new_queue({});
  for (size_t count = 0; count < kChain; ++count) enqueue(*queue, context->gl_executor, nullptr, {}, {}, &metadata);
  EXPECT_EQ(cmar_queue_finish(*queue), Result::Ok);
  // All 40 'b' before the first 'a' mean one submission; a submission for each command would give
  // "baba" and so on.
  EXPECT_EQ(calls, std::string(kChain, 'b') + std::string(kChain, 'a'));
}

TEST_F(Runtime, GpuWorkCompletesWhileMessagesKeepComing) { complete_while_messages_keep_coming(); }
TEST_F(RuntimeOnOneProcessor, GpuWorkCompletesWhileMessagesKeepComing) { complete_while_messages_keep_coming(); }

TEST_F(Runtime, AQueueThatWaitsBlocksNoOtherAndRunsAfterItsRelease) {
  auto& state = gpu_new<gpu::SoftEventState>();
  auto& times = gpu_new<std::array<uint64_t, 2>>();
  RefPtr<cmar_queue> waiting = new_queue({});
  cmar_enqueue_signal(*waiting, *context->gl_executor, nullptr, nullptr, gpu_address_of(&state), nullptr);
  Event behind = stamp(*waiting, times[0]);
  // The last reference goes, which flushes the batch. The batch is a user of the queue, so the
  // queue lives on until the back end is done with it.
  waiting.reset();
  wait_until_running(*behind);

  RefPtr<cmar_queue> other = new_queue({});
  stamp(*other, times[1]);
  cmar_queue_finish(*other);
  EXPECT_EQ(cmar_event_get_status(*behind), EventStatus::Running);
  cmar_enqueue_wait(*other, *context->gl_executor, nullptr, nullptr, gpu_address_of(&state), nullptr);
  cmar_queue_flush(*other);
  EXPECT_EQ(cmar_event_wait(*behind), EventStatus::Complete);
  // The release was enqueued only after the stamp of `other` had finished, so that stamp is the
  // earlier one.
  EXPECT_LE(times[1], times[0]);
}

TEST_F(Runtime, AFenceSignalsAfterItsWorkAndCanBeWaitedFor) {
  RefPtr<cmar_queue> queue = new_queue();
  auto& times = gpu_new<std::array<uint64_t, 2>>();
  gpu::FenceRecord fence = base_fence_init_from(-1);
  sem_t filled;
  osup_sem_init(&filled, 0);
  sim::control::hold_jobs();
  cmar_eventlist_ptr before = cmar_eventlist_get(*context);
  cmar_eventlist_add(*before, stamp(*queue, times[0]).get(), WaitKind::Data);
  Event trigger;
  // The back end fills in `fence` and posts `filled` after the flush, so both must stay in place
  // until the semaphore has been waited for.
  ASSERT_EQ(cmar_enqueue_fence_trigger(*queue, *context->gl_executor, before.get(), fence, filled, &trigger),
            Result::Ok);
  cmar_queue_flush(*queue);
  // The descriptor exists once the semaphore is posted, and is not signalled while the work before it is held.
  osup_sem_wait(&filled);
  ASSERT_GE(fence.fd, 0);
  pollfd source{fence.fd, POLLIN};
  // With a timeout of 0, poll returns 0 at once when the descriptor is not ready: the fence has
  // not signalled.
  EXPECT_EQ(poll(&source, 1, 0), 0);

  Event wait;
  ASSERT_EQ(cmar_enqueue_fence_wait(*queue, *context->gl_executor, nullptr, fence, nullptr, &wait), Result::Ok);
  Event waiter = stamp(*queue, times[1], {wait});
  cmar_queue_flush(*queue);
  wait_until_running(*wait);
  // Once the wait is Running it no longer needs the descriptor, which can go before the fence
  // signals. Closed any earlier, it might be gone when the back end comes to use it.
  base_fence_close(fence.fd);
  sim::control::release_jobs();
  EXPECT_EQ(cmar_event_wait(*waiter), EventStatus::Complete);
  EXPECT_LE(times[0], times[1]);
  sem_destroy(&filled);
}

TEST_F(Runtime, AFailedTriggerStillPostsItsSemaphore) {
  RefPtr<cmar_queue> queue = new_queue();
  uint64_t on_the_stack = 0;  // The GPU cannot reach it: the stamp faults.
  Event faulted = stamp(*queue, on_the_stack);
  cmar_eventlist_ptr before = cmar_eventlist_get(*context);
  cmar_eventlist_add(*before, faulted.get(), WaitKind::Data);
  gpu::FenceRecord fence = base_fence_init_from(-1);
  sem_t filled;
  osup_sem_init(&filled, 0);
  Event trigger;
  ASSERT_EQ(cmar_enqueue_fence_trigger(*queue, *context->gl_executor, before.get(), fence, filled, &trigger),
            Result::Ok);
  cmar_queue_flush(*queue);
  // Blocks for ever if the failed trigger leaves its semaphore unposted.
  osup_sem_wait(&filled);
  EXPECT_TRUE(is_error(cmar_event_wait(*trigger)));
  base_fence_close_checked(fence.fd);
  sem_destroy(&filled);
}

TEST_F(Runtime, WorkersRunHostCommandsAndCallbacksMayEnqueue) {
  struct Task {
    std::atomic<int>* counter;
    cmar_worker* worker;
  };
  // Takes a worker before it takes a command: without a free one the command stays in the ready
  // list, and true says that work is left. False says that the list is empty.
  auto poll = [](cmar_executor_queue& executor) {
    while (cmar_executor_has_ready(executor)) {
      cmar_worker* worker = cmar_worker_acquire(executor);
      if (!worker) return true;
      cmar_command& command = cmar_executor_take_ready(executor);
      auto* task = static_cast<Task*>(cmar_command_get_target(command));
      // Noted before the post, since the completion that reads it may follow at once.
      task->worker = worker;
      cmar_worker_post(
          *worker, command, [](void* argument) { return ++*static_cast<Task*>(argument)->counter; }, task, false);
    }
    return false;
  };
  auto complete = [](cmar_executor_queue&, const cmar_completion& completion) {
    // Without this the workers, at most 32, would run out before the 100 tasks are done.
    cmar_worker_release(*static_cast<Task*>(cmar_command_get_target(*completion.command))->worker);
    return EventStatus::Complete;
  };
  cmar_executor_queue* executor = cmar_create_executor_queue(*context, {poll, complete});
  RefPtr<cmar_queue> queue = new_queue();
  Event gate = cmar_event_create(*context);
  std::atomic<int> counter = 0;
  Event last;
  for (int count = 0; count < 100; ++count) {
    // The task lies in the queue's payload memory, which goes with the batch, so nothing here
    // deletes it.
    last = enqueue(*queue, executor, new (cmar_queue_alloc_payload(*queue, sizeof(Task))) Task{&counter}, {gate});
  }
  // Enqueues on the very queue whose command has just completed, which would deadlock if callbacks
  // ran with that queue's mutex held.
  auto enqueue_again = [](void* again, EventStatus, void* out) {
    cmar_enqueue_marker(*static_cast<cmar_queue*>(again), {}, nullptr, static_cast<Event*>(out));
    cmar_queue_flush(*static_cast<cmar_queue*>(again));
  };
  Event from_callback;
  cmar_event_add_callback_data(*last, enqueue_again, queue.get(), &from_callback);
  cmar_queue_flush(*queue);

  EXPECT_EQ(cmar_event_signal_cl(*gate, EventStatus::Running), Result::Ok);
  EXPECT_EQ(cmar_event_signal_cl(*gate, EventStatus::Submitted), Result::BadInput);
  // The gate is still closed, so a wait with a timeout of 0 gives up with BadInput.
  EXPECT_EQ(cmar_event_wait_timeout(*last, nullptr, 0), Result::BadInput);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(cmar_event_signal_cl(*gate, EventStatus::Complete), Result::Ok);
  cmar_event_wait(*last);
  cmar_event_wait(*from_callback);
  EXPECT_EQ(counter, 100);
}

TEST_F(Runtime, ProfilingBracketsTheJobAndFailsAloneWithoutMemory) {
  RefPtr<cmar_queue> queue = new_queue(QueueFlag::OutOfOrder | QueueFlag::Profiling);
  auto& time = gpu_new<uint64_t>();
  Event starved = stamp(*queue, time);
  // The job and its target have their memory already; what the flush then lacks is memory for the
  // profiling.
  sim::control::set_memory_limit(0);
  cmar_queue_flush(*queue);
  EXPECT_EQ(cmar_event_wait(*starved), EventStatus::OutOfGpuMemory);

  // Lifts the limit. The next command on the same queue is profiled as usual, which shows that the
  // failure did not spread.
  sim::control::reset();
  Event event = stamp(*queue, time);
  cmar_queue_finish(*queue);
  gpu::TimestampBlock before, after;
  cmar_gl_executor_collect(*event, before, after);
  EXPECT_NE(before.system_time, 0u);
  EXPECT_LE(before.system_time, time);
  EXPECT_LE(time, after.system_time);
}

}  // namespace
}  // namespace quor
