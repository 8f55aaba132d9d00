/*
 * Lets one compute test run unchanged on two back ends behind one interface. A test allocates or
 * uploads buffers, passes their addresses as uniforms and calls run, which assembles the text and
 * returns an empty string on success or a message otherwise. The test reads results straight from
 * its buffers, since the host pointer doubles as the GPU address. One back end forwards to a
 * TestMachine; the other submits the job through a queue and waits for its event before it
 * returns.
 */
#pragma once

#include <cstring>

#include "cctx/tests/test_context.h"
#include "cmar/executor.h"
#include "cmem/gpu_heap.h"
#include "cmem/linear.h"
#include "simulator/core/tests/test_machine.h"
#include "simulator/kernel/control.h"

namespace quor::sim {

// Where a test runs a hand-assembled compute job: on the shader core at once, or on its whole way through the command
// runtime, the kernel interface and the job manager. Memory that it hands out is zeroed, and its address is the GPU's.
class ComputeMachine {
 public:
  virtual ~ComputeMachine() = default;

  template <typename T>
  std::span<T> allocate(size_t count) {
    void* memory = allocate_bytes(count * sizeof(T));
    std::memset(memory, 0, count * sizeof(T));
    return {static_cast<T*>(memory), count};
  }

  template <typename T>
  uint64_t upload(const std::vector<T>& values) {
    std::span<T> copy = allocate<T>(values.size());
    std::ranges::copy(values, copy.begin());
    return address_of(copy);
  }

  template <typename T>
  static uint64_t address_of(std::span<T> memory) {
    return reinterpret_cast<uint64_t>(memory.data());
  }

  // Runs `text` as the job of make_compute_job. Returns the message of the fault, if there is one.
  virtual std::string run(const std::string& text, const std::vector<uint64_t>& uniforms, uint32_t local_size,
                          uint32_t groups = 1) = 0;

 protected:
  virtual void* allocate_bytes(size_t size) = 0;
};

class DirectMachine : public ComputeMachine {
 public:
  std::string run(const std::string& text, const std::vector<uint64_t>& uniforms, uint32_t local_size,
                  uint32_t groups) override {
    return machine.run(text, uniforms, local_size, groups);
  }

  TestMachine machine;

 protected:
  void* allocate_bytes(size_t size) override { return machine.allocate<uint8_t>(size).data(); }
};

class RuntimeMachine : public ComputeMachine {
 public:
  RuntimeMachine() { cmem_linear2_init(data_, *context_, kChunkSizeLog2, {MemChannel::Unnamed, MemFlag::ReadWrite}); }
  // The body runs before the members are destroyed, so context_ still exists while the code and
  // the linear allocator are released. Code uploaded by run stays in place until here.
  ~RuntimeMachine() override {
    for (cmem_gpu_handle& code : code_) cmem_gpu_free(code);
    cmem_linear2_term(data_);
  }

  std::string run(const std::string& text, const std::vector<uint64_t>& uniforms, uint32_t local_size,
                  uint32_t groups) override {
    using namespace gpu;
    isa::Assembled assembled = isa::assemble(text);
    if (!assembled.error.empty()) return assembled.error;
    // The handle enters code_ before the upload fills it, so the destructor reaches it whichever
    // way this call returns. The reference stays valid because nothing else grows code_ during the
    // call.
    cmem_gpu_handle& code = code_.emplace_back();
    if (cmem_gpu_upload(cmem_gpu_program_heap(*context_), code, assembled.code.data(), assembled.code.size(),
                        kCodeAlignmentLog2) != Result::Ok)
      return "no memory for the code";

    ComputeJob& job = allocate<ComputeJob>(1)[0];
    job = make_compute_job(code.address, uniforms, local_size, groups, kTestStackExponent,
                           [&](const auto& records) { return upload(records); });

    cmar_job_chain chain{gpu_address_of(&job), CoreRequirement::Compute};
    RefPtr<cmar_queue> queue = cmar_create_queue(*context_, QueueFlag::OutOfOrder);
    RefPtr<cmar_event> event;
    // The flush is tried only once the enqueue has succeeded, so the wait below never starts for a
    // job that was not submitted.
    if (cmar_enqueue_commands(*queue, context_->gl_executor, &chain, nullptr, nullptr, nullptr, &event) != Result::Ok ||
        cmar_queue_flush(*queue) != Result::Ok)
      return "not submitted";
    if (cmar_event_wait(*event) == EventStatus::Complete) return "";
    // An empty return value means success, so a failure without a recorded fault needs a message
    // of its own.
    std::string fault = control::last_fault();
    return fault.empty() ? "failed without a fault" : fault;
  }

 protected:
  void* allocate_bytes(size_t size) override { return cmem_linear2_alloc(data_, size, kDataAlignmentLog2); }

 private:
  static constexpr unsigned kChunkSizeLog2 = 16, kDataAlignmentLog2 = 6, kCodeAlignmentLog2 = 7;

  TestContext context_;
  cmem_linear2 data_;
  std::vector<cmem_gpu_handle> code_;
};

}  // namespace quor::sim
