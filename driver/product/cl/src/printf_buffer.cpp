// The buffer into which kernels print: a header {capacity, write position} and a ring of text behind it.
#include <cstring>
#include <mutex>

#include "cl/context.h"
#include "cl/device_state.h"
#include "cl/memory.h"
#include "cl/vendor.h"

namespace quor {
namespace {

struct PrintfHeader {
  uint32_t capacity;  // Bytes of the ring, a power of two.
  uint32_t written;   // Bytes that kernels wrote since the start; it does not wrap at the capacity.
};
static_assert(sizeof(PrintfHeader) == 8);

qcl_mem_object* make_printf_buffer(qcl_context& context) {
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_mem_create_internal(context, context.printf_buffer_size + sizeof(PrintfHeader), status);
  if (!buffer) return nullptr;
  qcl_backing* backing = qcl_mem_get_backing(*buffer);
  if (!backing) {
    qcl_release(buffer);
    return nullptr;
  }
  const PrintfHeader header = {static_cast<uint32_t>(context.printf_buffer_size), 0};
  std::memcpy(backing->cpu_address(), &header, sizeof header);
  backing->flush_range(0, sizeof header);
  return buffer;
}

}  // namespace

qcl_mem_object* qcl_context_get_printf_buffer(qcl_context& context, qcl_context_device_state& state) {
  if (qcl_mem_object* buffer = state.printf_buffer.load(std::memory_order_acquire)) return buffer;
  qcl_mem_object* made = make_printf_buffer(context);
  if (!made) return nullptr;
  qcl_mem_object* installed = nullptr;
  if (state.printf_buffer.compare_exchange_strong(installed, made, std::memory_order_acq_rel)) return made;
  qcl_release(made);
  return installed;
}

namespace {

// The text between two positions of the ring, as it lies there: one piece, or two where it wraps.
struct RingText {
  uint32_t first_at = 0;
  uint32_t first_length = 0;
  uint32_t second_length = 0;  // From the ring's start.

  uint32_t length() const { return first_length + second_length; }
};

RingText text_between(uint32_t capacity, uint32_t read, uint32_t written) {
  const uint32_t lap_mask = ~(capacity - 1);
  const uint32_t read_at = read & (capacity - 1);
  const uint32_t written_at = written & (capacity - 1);
  if (((written ^ read) & lap_mask) == 0) return {read_at, written > read ? written - read : 0, 0};
  return {read_at, capacity - read_at, written_at};
}

// The text taken, from the copy, in the pieces in which the ring held it.
void print_text(qcl_context& context, const char* copy, const RingText& text) {
  const auto print = reinterpret_cast<cl_printf_callback_oxu>(context.printf_callback);
  if (text.first_length == 0) return;
  print(copy, text.first_length, text.second_length == 0, context.user_data);
  if (text.second_length != 0) print(copy + text.first_length, text.second_length, 1, context.user_data);
}

// Takes the text that the callback has not had into the state's copy, with the printf mutex held: false when there
// is none to take now. Text for which the copy finds no memory is dropped.
bool take_text(qcl_context& context, qcl_context_device_state& state, qcl_backing& backing, RingText& text) {
  if (state.printing_launches) return false;
  backing.invalidate_range(0, sizeof(PrintfHeader) + context.printf_buffer_size);
  PrintfHeader header;
  std::memcpy(&header, backing.cpu_address(), sizeof header);
  // A header that the GPU broke is not followed out of the buffer.
  if (header.capacity != context.printf_buffer_size) return false;
  const uint32_t written = header.written;
  // What the ring no longer holds was overwritten by what came after it.
  const uint32_t read =
      written - state.printf_read_position > header.capacity ? written - header.capacity : state.printf_read_position;
  state.printf_read_position = written;
  text = text_between(header.capacity, read, written);
  // Before the first text the copy has no memory at all.
  if (text.length() == 0) return false;
  if (failed(state.printf_text.resize(text.length()))) return false;
  const char* ring = reinterpret_cast<const char*>(backing.cpu_address() + sizeof(PrintfHeader));
  std::memcpy(state.printf_text.data(), ring + text.first_at, text.first_length);
  std::memcpy(state.printf_text.data() + text.first_length, ring, text.second_length);
  return true;
}

}  // namespace

// One thread at a time hands text to the callback, without a lock held while it runs: a drain that comes meanwhile,
// from another thread or from the callback itself (which may enqueue, finish or fail a printing launch), only asks
// that thread to look again when the callback returns.
void qcl_context_drain_printf(qcl_context& context, qcl_context_device_state& state) {
  qcl_mem_object* buffer = state.printf_buffer.load(std::memory_order_acquire);
  if (!context.printf_callback || !buffer) return;
  qcl_backing* backing = qcl_mem_get_backing(*buffer);
  if (!backing) return;
  std::unique_lock lock(state.printf_mutex);
  if (state.printf_draining) {
    state.printf_drain_again = true;
    return;
  }
  state.printf_draining = true;
  do {
    state.printf_drain_again = false;
    RingText text;
    if (!take_text(context, state, *backing, text)) continue;
    lock.unlock();
    print_text(context, state.printf_text.data(), text);
    lock.lock();
  } while (state.printf_drain_again);
  state.printf_draining = false;
}

void qcl_context_printf_launch_begin(qcl_context_device_state& state) {
  std::scoped_lock lock(state.printf_mutex);
  ++state.printing_launches;
}

void qcl_context_printf_launch_end(qcl_context& context, qcl_context_device_state& state) {
  {
    std::scoped_lock lock(state.printf_mutex);
    --state.printing_launches;
  }
  qcl_context_drain_printf(context, state);
}

}  // namespace quor
