/*
 * Walks a linked chain of jobs in GPU memory, runs them one after another and records in each
 * header how its job ended. Write-value jobs are done here, empty and cache-flush jobs need no
 * work, and all other types go to the graphics pipeline. The first fault ends the chain and goes
 * on to the caller.
 */
#include "simulator/kernel/job_chain.h"

#include <cinttypes>

#include "gpu/descriptors/job.h"
#include "simulator/kernel/machine.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {
namespace {

using gpu::EventCode;
using gpu::JobHeader;
using gpu::JobType;

// A longer chain has a loop in it.
constexpr uint64_t kLongestChain = 1 << 24;

void run_write_value_job(GpuMemory& memory, uint64_t address) {
  using enum gpu::WriteValueKind;
  auto job = memory.read<gpu::WriteValueJob>(address, "write-value job");
  // The type of the value decides how many bytes are written: Immediate16 with 0x12345678 stores
  // the two bytes of 0x5678 and leaves those after them alone.
  auto write = [&](auto value) { memory.write(job.target, value, "write-value target"); };
  switch (job.kind) {
    case CycleCounter:
    case Timestamp: return write(read_gpu_clock());
    case Zero: return write(uint64_t{0});
    case Immediate8: return write(static_cast<uint8_t>(job.immediate));
    case Immediate16: return write(static_cast<uint16_t>(job.immediate));
    case Immediate32: return write(static_cast<uint32_t>(job.immediate));
    case Immediate64: return write(job.immediate);
  }
  // Reached when the kind read from memory matches no enumerator.
  raise_fault(EventCode::JobConfigFault, "unknown kind of value %u", to_underlying(job.kind));
}

void run_job(const JobEnvironment& environment, GraphicsPipeline& pipeline, GpuMemory& memory, uint64_t address,
             JobType type) {
  switch (type) {
    case JobType::Empty:
    case JobType::CacheFlush: return;
    case JobType::WriteValue: return run_write_value_job(memory, address);
    default: return pipeline.run_job(environment, address);
  }
}

// The driver may keep jobs in memory that the GPU cannot write.
void write_status(GpuMemory& memory, uint64_t address, EventCode code) {
  if (uint8_t* header = memory.try_translate(address, sizeof(JobHeader), Access::Write)) {
    // Only the status field changes. The rest of the header is written back as it was read.
    store_unaligned(header, load_unaligned<JobHeader>(header).set(JobHeader::kExceptionStatus, to_underlying(code)));
  }
}

}  // namespace

void run_job_chain(const JobEnvironment& environment, GraphicsPipeline& pipeline, uint64_t address) {
  GpuMemory memory(environment.memory);
  for (uint64_t length = 0; address != 0; ++length) {
    if (environment.is_cancelled()) raise_fault(EventCode::JobCancelled, "the context was closed");
    // Jobs are counted before they run, so a chain of exactly 16777216 jobs still completes.
    if (length == kLongestChain) raise_fault(EventCode::TimedOut, "the job chain does not end");
    if (address % gpu::kJobAlignment != 0)
      raise_fault(EventCode::JobConfigFault, "the job at 0x%" PRIx64 " is not aligned", address);
    auto header = memory.read<JobHeader>(address, "job header");
    ++machine().jobs;
    try {
      run_job(environment, pipeline, memory, address, header.get(JobHeader::kType));
    } catch (const GpuFault& fault) {
      // The status goes into the header before the fault is raised again with the job's index,
      // type and address added to its message.
      write_status(memory, address, fault.code);
      raise_fault(fault.code, "job %u (type %u) at 0x%" PRIx64 ": %s", header.get(JobHeader::kIndex),
                  to_underlying(header.get(JobHeader::kType)), address, fault.message.c_str());
    }
    write_status(memory, address, EventCode::Done);
    // Read again, not taken from the copy above, so a link that changed while the job ran is
    // followed.
    address = memory.read<JobHeader>(address, "job header").get(JobHeader::kNext);
  }
}

}  // namespace quor::sim
