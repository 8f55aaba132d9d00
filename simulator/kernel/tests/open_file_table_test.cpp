#include "simulator/kernel/open_file_table.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <cstdlib>
#include <latch>
#include <new>
#include <thread>
#include <vector>

namespace quor::sim {
namespace {

// While it is set, an allocation of at least this many bytes fails, as one would when memory runs out: the table's
// blocks of slots are at least that large, and none of its files and entries are.
constexpr size_t kFailingAllocationBytes = 1024;
std::atomic<bool> large_allocations_fail = false;

}  // namespace
}  // namespace quor::sim

void* operator new(size_t size) {
  if (quor::sim::large_allocations_fail.load(std::memory_order_relaxed) && size >= quor::sim::kFailingAllocationBytes)
    throw std::bad_alloc();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace quor::sim {
namespace {

// A file that counts the files alive and says whether it is one of them.
class CountedFile final : public DeviceFile {
 public:
  explicit CountedFile(std::atomic<int>& alive) : alive_(alive) { alive_.fetch_add(1); }
  ~CountedFile() override {
    magic_ = 0;
    alive_.fetch_sub(1);
  }

  const Descriptor& descriptor() const override {
    static const Descriptor any(eventfd(0, EFD_CLOEXEC));
    return any;
  }
  int ioctl(unsigned long, void*) override { return magic_ == kAlive ? 0 : -1; }
  DeviceMapping mmap(size_t, int, uint64_t) override { throw Refusal{ENODEV}; }

 private:
  static constexpr uint32_t kAlive = 0x0a11'7e00;
  std::atomic<int>& alive_;
  std::atomic<uint32_t> magic_ = kAlive;
};

class OpenFileTableTest : public testing::Test {
 protected:
  std::shared_ptr<DeviceFile> make_file() { return std::make_shared<CountedFile>(alive_); }
  DeviceFile* found(int fd) { return OpenFileTable::Use(table_, fd).get(); }

  std::atomic<int> alive_ = 0;
  OpenFileTable table_;
};

TEST_F(OpenFileTableTest, FindsWhatDescriptorsHold) {
  std::shared_ptr<DeviceFile> low = make_file(), high = make_file();
  table_.add(3, low);
  table_.add(OpenFileTable::kDescriptorLimit - 1, high);
  EXPECT_EQ(found(3), low.get());
  EXPECT_EQ(found(OpenFileTable::kDescriptorLimit - 1), high.get());
  for (int fd : {-1, 0, 4, 2000, OpenFileTable::kDescriptorLimit}) EXPECT_EQ(found(fd), nullptr) << fd;
  EXPECT_THROW(table_.add(OpenFileTable::kDescriptorLimit, make_file()), Refusal);
  EXPECT_THROW(table_.add(-1, make_file()), Refusal);
  table_.remove(3);
  table_.remove(3);
  table_.remove(77);
  EXPECT_EQ(found(3), nullptr);
  EXPECT_EQ(found(OpenFileTable::kDescriptorLimit - 1), high.get());
}

// A descriptor whose block of slots cannot be made holds nothing, and the file given for it is not kept.
TEST_F(OpenFileTableTest, AFileForWhichNoSlotCanBeMadeIsNotKept) {
  constexpr int kInFreshBlock = OpenFileTable::kDescriptorLimit - 1;
  large_allocations_fail = true;
  EXPECT_THROW(table_.add(kInFreshBlock, make_file()), std::bad_alloc);
  large_allocations_fail = false;
  EXPECT_EQ(alive_, 0);
  EXPECT_EQ(found(kInFreshBlock), nullptr);
}

TEST_F(OpenFileTableTest, RemovingAFileThatNoCallUsesDestroysItAtOnce) {
  table_.add(5, make_file());
  EXPECT_EQ(alive_, 1);
  { OpenFileTable::Use use(table_, 5); }
  table_.remove(5);
  EXPECT_EQ(alive_, 0);
  // A file added over one still held replaces it.
  table_.add(6, make_file());
  table_.add(6, make_file());
  EXPECT_EQ(alive_, 1);
}

// The close neither waits for the blocked call nor destroys its file: the call does, as it returns, while a file
// opened under the same descriptor meanwhile is already found.
TEST_F(OpenFileTableTest, CloseDuringABlockedCallLeavesTheFileToTheCall) {
  table_.add(7, make_file());
  std::latch entered(1), released(1);
  std::thread blocked([&] {
    OpenFileTable::Use use(table_, 7);
    entered.count_down();
    released.wait();
    EXPECT_EQ(use->ioctl(0, nullptr), 0);
  });
  entered.wait();
  table_.remove(7);
  EXPECT_EQ(alive_, 1);
  EXPECT_EQ(found(7), nullptr);
  std::shared_ptr<DeviceFile> reopened = make_file();
  table_.add(7, reopened);
  EXPECT_EQ(found(7), reopened.get());
  released.count_down();
  blocked.join();
  reopened.reset();
  EXPECT_EQ(alive_, 1);
  table_.remove(7);
  EXPECT_EQ(alive_, 0);
}

// Calls within calls, deeper than a thread's marks: a file that another thread closes lives as long as any call of
// them uses it, and an inner call that ends leaves the outer ones' files marked.
TEST_F(OpenFileTableTest, NestedCallsKeepTheirFiles) {
  constexpr int kDepth = OpenFileTable::kNestedCalls + 2;
  for (int fd = 0; fd < kDepth + 1; ++fd) table_.add(fd, make_file());
  std::latch nested(1), closed(1);
  std::thread caller([&] {
    std::vector<std::unique_ptr<OpenFileTable::Use>> calls;
    for (int fd = 0; fd < kDepth; ++fd) calls.push_back(std::make_unique<OpenFileTable::Use>(table_, fd));
    // An inner call that comes and goes, as one whose call ended before the close.
    { OpenFileTable::Use inner(table_, kDepth); }
    nested.count_down();
    closed.wait();
    for (auto& call : calls) EXPECT_EQ((*call)->ioctl(0, nullptr), 0);
    while (!calls.empty()) {
      calls.pop_back();
      EXPECT_EQ(alive_, int(calls.size()));
    }
  });
  nested.wait();
  for (int fd = 0; fd < kDepth + 1; ++fd) table_.remove(fd);
  EXPECT_EQ(alive_, kDepth);
  closed.count_down();
  caller.join();
  EXPECT_EQ(alive_, 0);
}

// Calls from many threads while others close and open again the same descriptors: every call finds a live file or
// none, and every file is destroyed once.
TEST_F(OpenFileTableTest, CallsRaceClosesAndOpens) {
  constexpr int kDescriptors = 4, kCallers = 4, kCalls = 20'000, kReopens = 2'000;
  for (int fd = 0; fd < kDescriptors; ++fd) table_.add(fd, make_file());
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  for (int caller = 0; caller < kCallers; ++caller) {
    threads.emplace_back([&, caller] {
      for (int call = 0; call < kCalls; ++call) {
        OpenFileTable::Use outer(table_, (call + caller) % kDescriptors);
        OpenFileTable::Use inner(table_, (call + caller + 1) % kDescriptors);
        if ((outer && outer->ioctl(0, nullptr) != 0) || (inner && inner->ioctl(0, nullptr) != 0)) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int reopen = 0; reopen < kReopens; ++reopen) {
      const int fd = reopen % kDescriptors;
      table_.remove(fd);
      table_.add(fd, make_file());
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(alive_, kDescriptors);
  for (int fd = 0; fd < kDescriptors; ++fd) table_.remove(fd);
  EXPECT_EQ(alive_, 0);
}

}  // namespace
}  // namespace quor::sim
