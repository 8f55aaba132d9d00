// The printf buffer's drain: the callback gets the text that kernels wrote into the ring, as it was when taken,
// whatever a launch that starts while the callback runs writes.
#include <cstring>
#include <string>

#include "cl/context.h"
#include "cl/device_state.h"
#include "cl/memory.h"
#include "cl/tests/cl_context.h"

namespace quor::test {
namespace {

constexpr uint32_t kCapacity = 256;
constexpr size_t kHeaderSize = 8;  // {capacity, bytes written}, then the ring.

// Writes into the ring as a kernel would: the text at the write position, then the position past it.
void gpu_prints(qcl_backing& backing, const std::string& text) {
  uint8_t* base = backing.cpu_address();
  uint32_t written = 0;
  std::memcpy(&written, base + sizeof(uint32_t), sizeof written);
  for (char letter : text) base[kHeaderSize + (written++ & (kCapacity - 1))] = static_cast<uint8_t>(letter);
  std::memcpy(base + sizeof(uint32_t), &written, sizeof written);
  backing.flush_range(0, kHeaderSize + kCapacity);
}

struct Drain {
  qcl_context* context = nullptr;
  qcl_context_device_state* state = nullptr;
  qcl_backing* backing = nullptr;
  std::string printed;
  int calls = 0;
};

// The first call starts a printing launch that fills the ring, then reads the text that it was given.
void CL_CALLBACK print_while_a_launch_prints(const char* text, size_t length, size_t, void* data) {
  auto* drain = static_cast<Drain*>(data);
  if (drain->calls++ == 0) {
    qcl_context_printf_launch_begin(*drain->state);
    gpu_prints(*drain->backing, std::string(kCapacity, 'B'));
  }
  drain->printed.append(text, length);
  if (drain->calls == 1) qcl_context_printf_launch_end(*drain->context, *drain->state);
}

void CL_CALLBACK count_calls(const char*, size_t, size_t, void* data) { ++static_cast<Drain*>(data)->calls; }

class PrintfBuffer : public ClContextTest {};

// A launch that printed nothing leaves the callback uncalled, also when nothing was ever printed before it.
TEST_F(PrintfBuffer, ADrainWithoutNewTextCallsNothing) {
  Drain drain;
  qcl_context_device_state* state = context_->device_states[0];
  ASSERT_NE(state, nullptr);
  context_->printf_buffer_size = kCapacity;
  context_->printf_callback = reinterpret_cast<void*>(count_calls);
  context_->user_data = &drain;
  ASSERT_NE(qcl_context_get_printf_buffer(*context_, *state), nullptr);
  qcl_context_drain_printf(*context_, *state);
  qcl_context_drain_printf(*context_, *state);
  EXPECT_EQ(drain.calls, 0);
  context_->printf_callback = nullptr;
}

TEST_F(PrintfBuffer, TheCallbacksTextStaysWhileALaunchPrintsOverTheRing) {
  Drain drain;
  drain.context = context_;
  drain.state = context_->device_states[0];
  ASSERT_NE(drain.state, nullptr);
  context_->printf_buffer_size = kCapacity;
  context_->printf_callback = reinterpret_cast<void*>(print_while_a_launch_prints);
  context_->user_data = &drain;
  qcl_mem_object* buffer = qcl_context_get_printf_buffer(*context_, *drain.state);
  ASSERT_NE(buffer, nullptr);
  drain.backing = qcl_mem_get_backing(*buffer);
  ASSERT_NE(drain.backing, nullptr);

  gpu_prints(*drain.backing, "first launch\n");
  qcl_context_drain_printf(*context_, *drain.state);
  // The second launch's text comes after, from the drain that its end asked for.
  EXPECT_EQ(drain.printed, "first launch\n" + std::string(kCapacity, 'B'));
  context_->printf_callback = nullptr;
}

}  // namespace
}  // namespace quor::test
