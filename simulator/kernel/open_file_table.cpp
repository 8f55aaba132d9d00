#include "simulator/kernel/open_file_table.h"

#include <pthread.h>

#include <new>
#include <optional>
#include <utility>

namespace quor::sim {
namespace {

// The entries that one thread's calls use, the innermost last. Only the thread writes them, and only those that destroy
// removed entries read them. A thread's marks are taken from those that ended threads gave back, and never freed.
struct alignas(kCacheLineBytes) ThreadMarks {
  std::array<std::atomic<const void*>, OpenFileTable::kNestedCalls> marks{};
  unsigned depth = 0;  // How many of the marks the thread's calls hold.
  std::atomic<bool> taken = true;
  ThreadMarks* next = nullptr;
};

// Every thread's marks, newest first; only ever pushed onto.
std::atomic<ThreadMarks*> all_marks = nullptr;

// Null when memory ran out.
ThreadMarks* take_marks() {
  for (ThreadMarks* marks = all_marks.load(std::memory_order_acquire); marks; marks = marks->next) {
    bool taken = false;
    if (!marks->taken.load(std::memory_order_relaxed) &&
        marks->taken.compare_exchange_strong(taken, true, std::memory_order_acquire))
      return marks;
  }
  auto* marks = new (std::nothrow) ThreadMarks;
  if (!marks) return nullptr;
  marks->next = all_marks.load(std::memory_order_relaxed);
  while (!all_marks.compare_exchange_weak(marks->next, marks, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return marks;
}

// A thread's marks are its value of this key, whose destructor gives them back as the thread ends. No thread-local
// object of C++ holds them: the first call of a thread would register its destructor, which takes the dynamic linker's
// lock, and a call may come while another thread unloads a library under that lock and waits for the caller.
void give_back(void* marks) { static_cast<ThreadMarks*>(marks)->taken.store(false, std::memory_order_release); }

// Nothing when the process has no key to spare.
std::optional<pthread_key_t> make_marks_key() {
  pthread_key_t key;
  if (pthread_key_create(&key, give_back) != 0) return std::nullopt;
  return key;
}

// Null when the thread has none, as memory or keys ran out.
ThreadMarks* marks_of_this_thread() {
  static const std::optional<pthread_key_t> key = make_marks_key();
  if (!key) return nullptr;
  if (void* marks = pthread_getspecific(*key)) return static_cast<ThreadMarks*>(marks);
  ThreadMarks* marks = take_marks();
  if (marks && pthread_setspecific(*key, marks) != 0) {
    give_back(marks);
    return nullptr;
  }
  return marks;
}

bool is_marked(const void* entry) {
  for (const ThreadMarks* marks = all_marks.load(std::memory_order_acquire); marks; marks = marks->next) {
    for (const std::atomic<const void*>& mark : marks->marks) {
      if (mark.load(std::memory_order_seq_cst) == entry) return true;
    }
  }
  return false;
}

}  // namespace

OpenFileTable::OpenFileTable() = default;

OpenFileTable::~OpenFileTable() {
  for (std::atomic<Block*>& block : blocks_) {
    Block* slots = block.load(std::memory_order_relaxed);
    if (!slots) continue;
    for (std::atomic<Entry*>& slot : *slots) delete slot.load(std::memory_order_relaxed);
    delete slots;
  }
  while (Entry* entry = removed_) {
    removed_ = entry->next_removed;
    delete entry;
  }
}

std::atomic<OpenFileTable::Entry*>* OpenFileTable::slot_of(int fd) const {
  if (fd < 0 || fd >= kDescriptorLimit) return nullptr;
  Block* block = blocks_[fd >> kBlockBits].load(std::memory_order_acquire);
  return block ? &(*block)[fd & (kBlockSize - 1)] : nullptr;
}

std::atomic<OpenFileTable::Entry*>& OpenFileTable::make_slot(int fd) {
  std::atomic<Block*>& block = blocks_[fd >> kBlockBits];
  if (!block.load(std::memory_order_relaxed)) block.store(new Block(), std::memory_order_release);
  return (*block.load(std::memory_order_relaxed))[fd & (kBlockSize - 1)];
}

void OpenFileTable::add(int fd, std::shared_ptr<DeviceFile> file) {
  require(fd >= 0 && fd < kDescriptorLimit, EMFILE);
  // Owned here until the slot holds it: making the slot's block may throw.
  std::unique_ptr<Entry> entry(new Entry{std::move(file)});
  Entry* previous;
  {
    std::lock_guard lock(mutex_);
    std::atomic<Entry*>& slot = make_slot(fd);
    previous = slot.exchange(entry.release(), std::memory_order_seq_cst);
    if (previous) retire(previous);
  }
  if (previous) destroy_unmarked();
}

void OpenFileTable::remove(int fd) {
  std::atomic<Entry*>* slot = slot_of(fd);
  if (!slot) return;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = slot->exchange(nullptr, std::memory_order_seq_cst);
    if (!entry) return;
    retire(entry);
  }
  destroy_unmarked();
}

// Wants the lock. The entry is out of its slot: a call that marks it from now on finds that, and marks again.
void OpenFileTable::retire(Entry* entry) {
  entry->next_removed = std::exchange(removed_, entry);
  removed_count_.fetch_add(1, std::memory_order_seq_cst);
}

// A removed entry that no thread marks, taken off the list; null when there is none.
OpenFileTable::Entry* OpenFileTable::take_unmarked() {
  std::lock_guard lock(mutex_);
  for (Entry** link = &removed_; Entry* entry = *link; link = &entry->next_removed) {
    if (is_marked(entry)) continue;
    *link = entry->next_removed;
    removed_count_.fetch_sub(1, std::memory_order_seq_cst);
    return entry;
  }
  return nullptr;
}

// Each is destroyed without the lock, as a file's destructor may close others.
void OpenFileTable::destroy_unmarked() {
  while (Entry* entry = take_unmarked()) delete entry;
}

// A removal that saw the mark before it was cleared counted its entry first, so the count read here is not 0.
void OpenFileTable::leave(std::atomic<const void*>& mark) {
  mark.store(nullptr, std::memory_order_seq_cst);
  if (removed_count_.load(std::memory_order_seq_cst) != 0) destroy_unmarked();
}

OpenFileTable::Use::Use(OpenFileTable& table, int fd) : table_(table) {
  const std::atomic<Entry*>* slot = table.slot_of(fd);
  if (!slot) return;
  ThreadMarks* marks = marks_of_this_thread();
  if (!marks || marks->depth == kNestedCalls) {
    std::lock_guard lock(table.mutex_);
    if (const Entry* entry = slot->load(std::memory_order_relaxed)) held_ = entry->file;
    file_ = held_.get();
    return;
  }
  // The mark is published before the slot is read again: a removal that takes the entry out after that read sees
  // the mark, and one that took it out before has changed what the read finds.
  std::atomic<const void*>& mark = marks->marks[marks->depth];
  for (const Entry* entry = slot->load(std::memory_order_acquire);;) {
    mark.store(entry, std::memory_order_seq_cst);
    const Entry* again = entry ? slot->load(std::memory_order_seq_cst) : nullptr;
    if (again != entry) {
      entry = again;
      continue;
    }
    if (!entry) {
      // An entry marked on the way may have been removed meanwhile, and left for this thread to destroy.
      table.leave(mark);
      return;
    }
    file_ = entry->file.get();
    break;
  }
  mark_ = &mark;
  depth_ = &++marks->depth;
}

OpenFileTable::Use::~Use() {
  if (!mark_) return;
  --*depth_;
  table_.leave(*mark_);
}

}  // namespace quor::sim
