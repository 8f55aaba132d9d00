// How a test steers the simulated kernel driver. Everything here is for the whole process.
//
// Three settings come from the environment when a device is opened: QUOR_SIM_STRICT=1 has the shader core check the
// clause rules and hold back what messages do until their waits, QUOR_SIM_SEED draws the moments at which stores then
// reach memory, and QUOR_SIM_THREADS limits the host threads that one job may use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/kernel/job_atom.h"

namespace quor::sim::control {

// Puts everything below back to its default, and releases held jobs.
void reset();

// What devices that are opened from now on report. There is one device, with index 0.
void set_kernel_version(uint16_t major, uint16_t minor);
void set_gpu_id(uint16_t product_id, uint8_t major_revision, uint8_t minor_revision);
// How much memory one context may commit.
void set_memory_limit(uint64_t bytes);

// Overrides QUOR_SIM_THREADS, also for devices that are already open.
void set_thread_count(unsigned count);
// How many jumps a warp may take before its job ends as timed out, also for devices that are already open. A test
// shortens it so that an endless shader times out at once.
void set_jump_budget(uint64_t jumps);
// Overrides QUOR_SIM_STRICT, also for devices that are already open.
void set_strict(bool strict);

// While jobs are held, no job chain starts. Soft jobs still run.
void hold_jobs();
void release_jobs();
// Runs ready atoms in an order drawn from the seed, not oldest first. 0 ends that.
void shuffle_jobs(uint32_t seed);
// The next job chain ends with this code without running.
void fail_next_job(gpu::EventCode code);

// The n-th request from now, counting from 1, fails with `error`. Submissions and termination are not counted, nor
// are the requests of threads whose names are among `uncounted_threads`: a test whose countdown is meant for what its
// own calls ask of the kernel names there the driver's threads that send requests of their own accord.
void fail_request(unsigned n, int error, std::vector<std::string> uncounted_threads = {});
// False once that request has failed.
bool request_failure_is_pending();

struct Statistics {
  uint64_t atoms;
  uint64_t jobs;
  uint64_t faults;
  uint64_t committed_bytes;       // Of all contexts, now.
  uint64_t last_fragment_shader;  // GPU address of the code of the latest fragment shader that ran.
  uint64_t last_blend_shader;     // And of the latest blend shader that a fragment shader called.
};
Statistics statistics();
// The memory from the GPU address `address` to the end of its region, in a context that maps it, or empty: a test
// changes the code of a shader there. It stays valid while that context lives.
std::span<uint8_t> gpu_memory(uint64_t address);
// The message of the latest fault, which is also printed on standard error.
std::string last_fault();
// The latest memory-usage report that the driver handed over, while the device file that handed it over is open.
std::string memory_profile();

}  // namespace quor::sim::control
