// A program binary may hold any bytes as its code. They can be listed, and they run or raise a fault, but do no harm.

#include "simulator/core/tests/test_machine.h"

namespace quor::sim {
namespace {

constexpr uint32_t kInvocations = 11;  // A whole warp and part of one.
constexpr size_t kBufferBytes = 256;

void run(const std::vector<uint8_t>& code, bool strict) {
  TestMachine machine;
  machine.environment.thread_count = 1;
  machine.environment.strict = strict;
  machine.environment.jump_budget = 0;
  try {
    const uint64_t buffer = machine.address_of(machine.allocate<uint8_t>(kBufferBytes));
    run_compute_job(machine.environment, machine.make_job(code, {buffer, buffer + kBufferBytes - 1}, kInvocations, 1));
  } catch (const GpuFault&) {
  }
}

}  // namespace
}  // namespace quor::sim

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> code(data, data + size);
  quor::gpu::isa::disassemble(code);
  for (bool strict : {false, true}) quor::sim::run(code, strict);
  return 0;
}
