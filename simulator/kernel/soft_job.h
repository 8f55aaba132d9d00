#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "simulator/kernel/memory_manager.h"

namespace quor::sim {

// A job that the kernel driver does itself.
class SoftJob {
 public:
  // Does the part that belongs to the submit: it copies the job's record, and takes or makes its fence.
  explicit SoftJob(const gpu::JobAtom& atom);
  // A fence is signalled however its job ends, so that nobody waits for it for ever.
  ~SoftJob();

  // False while it has to wait: for `waited_fence`, or else for something that another job or request does.
  bool try_run(MemoryManager& memory);
  std::optional<int> waited_fence() const;

 private:
  template <typename Element>
  void copy_record(uint64_t address, size_t count);
  template <typename Element>
  std::span<const Element> record() const;
  bool allocate_jit(MemoryManager& memory);

  gpu::SoftJobCode code_;
  uint64_t address_;
  std::vector<uint8_t> record_;
  size_t elements_done_ = 0;
  std::optional<Descriptor> fence_;
};

// Whether the descriptor can stand for a fence: something that polls readable once, and stays so.
bool is_fence(int fd);

}  // namespace quor::sim
