// The fragment pass of a hardware pass: frames register with it, each with the program that decides for it, and the
// pass's end writes one job of the fragment-pass program a block of registrations, which runs those programs each
// time the chain runs. A hardware pass that signs its reference target registers each of its frames with one of the
// two tile-signature pilots:
//
//   begin: the written layers' words cleared, the reference layers' kept; frame 0 -> CRC_FLAGS_PILOT_DEFAULT
//   end:   view 0's fragment batch  [clears] [barrier] [fragment pass over the block] [fragment job of view 0]
//
// The frames of the other views run in batches of their own, which wait for all of view 0's fragment batch: they
// too start after the pass has decided for them.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {

struct job_batch;
struct job_state;
struct program_record;

// The host's head of a block of registrations in command memory.
struct fragment_job_block {
  fragment_pass_block* entries = nullptr;
  fragment_job_block* next = nullptr;
  uint16_t thread_limit = 0;  // The registers of a thread that the programs of its entries need, at most.
};

// A program that decides for a frame: its record, the first word of its shader descriptor, and the registers of a
// thread that it needs (0 where its descriptor names no allocation).
struct fragment_pilot {
  uint64_t record = 0;
  uint16_t thread_limit = 0;
};

struct fragment_job_state {
  const program_record* program = nullptr;  // FRAGMENT_PASS_DEFAULT; null while the state is inactive.
  fragment_pilot keeps_reads;               // CRC_FLAGS_PILOT_DEFAULT.
  fragment_pilot no_reads;                  // CRC_FLAGS_PILOT_DISABLECRCREAD.
  command_memory_request block_request;     // Of emitting the job of one block.
  fragment_job_block* first = nullptr;
  fragment_job_block* last = nullptr;
  uint32_t block_count = 0;

  // Takes the device's fragment-pass program and pilots, sizes the job of a block, and forgets every registration.
  // Inactive without a device or without one of the programs, and for a protected command buffer on a device that
  // keeps templates of its own for those (`device_creation_flag::protected_templates`). A protected command buffer
  // registers no frame either way: its begin signs nothing.
  void init(const job_state* device, bool is_protected);
  void reset();
  bool active() const { return program; }

  // The memory of registering `entries` more frames: host and GPU room for the blocks that the open block cannot
  // take.
  command_memory_request registration_request(uint32_t entries) const;
  // Registers the frame of the tagged framebuffer pointer with the program of `record`, which needs `thread_limit`
  // registers a thread, in the open block or in a new one of the allocation, which registration_request sized.
  void add(uint64_t address, uint16_t thread_limit, uint64_t record, command_allocation& allocation);
  // The memory of emit.
  command_memory_request request() const;
  // Appends to the batch one job of the fragment pass a block, each behind all earlier jobs of the batch and with the
  // registers that its entries' programs need, and forgets the blocks.
  void emit(job_batch& batch, command_allocation& allocation);
};

}  // namespace quor::vulkan
