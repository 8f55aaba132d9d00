// The four print channels, and the composition of a message.

#include <string>

#include "cdbg/src/destinations.h"
#include "cdbg/src/message_buffer.h"
#include "cdbg/src/slot_pool.h"
#include "cdbg/src/start_steps.h"
#include "cutils/never_destroyed.h"
#include "cutils/scope_guard.h"
#include "osu/osu.h"

namespace quor {
namespace {

constexpr size_t kEarlyMessageSize = 1024;

// The rows follow the order of PrintChannel, whose value is used as the index. A count of 4 means
// 1 << 4, or 16 slots, so 16 messages can be composed at once; the verbose channel has a single,
// larger slot.
constexpr struct ChannelConfiguration {
  const char* name;
  Flags<Destination> destinations;
  unsigned slot_count_log2;
  size_t slot_size;
} kChannels[] = {
    {"quor.out", Destination::StandardOutput, 4, 512},
    {"quor.warn", Destination::StandardError, 4, 512},
    {"quor.err", Destination::StandardError, 4, 512},
    {"quor.spew", Destination::StandardOutput, 0, 2048},
};

// `destinations` holds all the channel writes to, but `own` opens only those that are not shared.
struct cdbg_channel {
  cdbg_slot_pool slots;
  Flags<Destination> destinations;
  cdbg_dest_set own;
};

struct PrintState {
  cdbg_dest_set shared;
  cdbg_channel channels[std::size(kChannels)];
};

PrintState& state() { return never_destroyed<PrintState>(); }

struct MessageHeader {
  const char* kind;
  const char* module;
  const char* location;
  const char* function;
};

// Opens each shared destination once, however many channels name it: the table asks for standard
// output and standard error, which is 0x3. One that does not open costs its output but not the
// start of the layer.
void cdbgp_channel_init() {
  Flags<Destination> wanted;
  for (const ChannelConfiguration& channel : kChannels) wanted |= channel.destinations & Destination::Shared;
  if (Flags<Destination> missing = cdbg_dest_set_open(state().shared, wanted, nullptr)) {
    CDBG_EARLY("Initing shared dests 0x%x: failed to init 0x%x. Some debug output may not appear due to this",
               wanted.bits(), missing.bits());
  }
}

// Fails only when the slots cannot be set up. A destination that does not open is reported and
// then skipped by the writes.
Result cdbgp_channel_open(int number) {
  const ChannelConfiguration& configuration = kChannels[number];
  cdbg_channel& channel = state().channels[number];
  channel.destinations = configuration.destinations;
  Flags<Destination> wanted = configuration.destinations.without(Destination::Shared);
  if (Flags<Destination> missing = cdbg_dest_set_open(channel.own, wanted, configuration.name)) {
    CDBG_EARLY(
        "Initing dest bitpattern 0x%x for channel %d: failed dests bitpattern is 0x%x. Some debug output may not "
        "appear "
        "from this channel.",
        wanted.bits(), number, missing.bits());
  }
  return cdbg_slot_pool_init(channel.slots, configuration.slot_count_log2, configuration.slot_size);
}

std::string with_carriage_returns(std::string_view text) {
  std::string converted;
  for (char character : text)
    converted += character == '\n' ? std::string_view("\r\n") : std::string_view(&character, 1);
  return converted;
}

// Both sets get the full list, and each writes only to what it has opened itself. The second is
// written even when the first failed.
Result write_to(cdbg_channel& channel, Flags<Destination> destinations, std::string_view text) {
  Result shared = cdbg_dest_set_write(state().shared, destinations, text);
  Result own = cdbg_dest_set_write(channel.own, destinations, text);
  return failed(shared) ? shared : own;
}

Result cdbg_channel_write(cdbg_channel& channel, std::span<char> slot, size_t length) {
  // Makes sure the message ends its line. With 512 bytes, a text of 100 grows to 101 and the
  // newline takes the terminator's place; a full text of 511 cannot grow, so its last character is
  // replaced. Either way the terminator can no longer be relied on, and the text is passed on with
  // its length.
  if (length == 0 || slot[length - 1] != '\n') {
    length += length + 1 < slot.size();
    slot[length - 1] = '\n';
  }
  std::string_view text(slot.data(), length);
  Flags<Destination> converting = channel.destinations & Destination::WithCarriageReturns;
  Result plain = write_to(channel, channel.destinations.without(converting), text);
  Result converted = converting ? write_to(channel, converting, with_carriage_returns(text)) : Result::Ok;
  return failed(plain) ? plain : converted;
}

// Without a header the message is the text alone.
size_t compose(std::span<char> storage, const MessageHeader* header, const char* format, va_list arguments) {
  cdbg_message_buffer buffer;
  cdbg_message_buffer_init(buffer, storage);
  if (header) {
    constexpr size_t kThreadNameSize = 16;
    char thread[kThreadNameSize];
    osup_thread_getname(thread, sizeof thread);
    cdbg_message_buffer_format(buffer, "==>[%s] (%s) %s: %s %s\n", header->kind, thread, header->module,
                               header->location, header->function);
  }
  cdbg_message_buffer_vformat(buffer, format, arguments);
  // Added even when the text ends in a newline of its own, which then leaves a blank line after
  // the message.
  if (header) cdbg_message_buffer_format(buffer, "\n");
  return cdbg_message_buffer_finish(buffer);
}

// Each message is composed in a slot of its own, so threads share no text and meet only at the
// locks of the pool and the streams. The slot is held until the write is over, because the text is
// written straight from it.
Result print(PrintChannel number, const MessageHeader* header, const char* format, va_list arguments) {
  // Fails for the thread that is starting the layer, which is why the steps of the start report
  // through CDBG_EARLY instead.
  TRY(cdbg_init_once());
  cdbg_channel& channel = state().channels[static_cast<size_t>(number)];
  std::span<char> slot = cdbg_slot_acquire(channel.slots);
  ScopeGuard release([&] { cdbg_slot_release(channel.slots, slot); });
  return cdbg_channel_write(channel, slot, compose(slot, header, format, arguments));
}

}  // namespace

// Taking all of these before a fork keeps the child from inheriting a mutex held by a thread that
// does not exist there, or a slot or stream caught in mid-change. Pools come first, then shared
// streams, then the channels' own; the release goes the other way round.
void cdbgp_print_lock_for_fork() {
  for (cdbg_channel& channel : state().channels) channel.slots.mutex.lock();
  for (cdbg_dest_set::Slot& slot : state().shared.slots) slot.mutex.lock();
  for (cdbg_channel& channel : state().channels) {
    for (cdbg_dest_set::Slot& slot : channel.own.slots) slot.mutex.lock();
  }
}

void cdbgp_print_unlock_after_fork(bool in_child) {
  for (cdbg_channel& channel : state().channels) {
    for (cdbg_dest_set::Slot& slot : channel.own.slots) slot.mutex.unlock();
  }
  for (cdbg_dest_set::Slot& slot : state().shared.slots) slot.mutex.unlock();
  for (cdbg_channel& channel : state().channels) {
    // Threads that were composing in the parent do not exist in the child and would never give
    // their slots back. This is done before the pool's mutex is released, so that nobody sees the
    // stale state.
    if (in_child) cdbg_slot_pool_forget_writers(channel.slots);
    channel.slots.mutex.unlock();
  }
}

Result cdbgp_print_init() {
  cdbgp_channel_init();
  for (int number = 0; number < std::ssize(kChannels); ++number) {
    if (Result result = cdbgp_channel_open(number); failed(result)) {
      CDBG_EARLY("Initialization of CDBG channel %d failed (%d)", number, static_cast<int>(result));
      // Undoes the shared streams and the channels opened so far. Channels not reached yet have
      // nothing marked open, so closing them does nothing.
      cdbgp_print_term();
      return result;
    }
  }
  return Result::Ok;
}

void cdbgp_print_term() {
  for (cdbg_channel& channel : state().channels) {
    channel.slots.storage.reset();
    cdbg_dest_set_close(channel.own);
  }
  cdbg_dest_set_close(state().shared);
}

Result cdbg_print(PrintChannel channel, const char* kind, const char* module, const char* location,
                  const char* function, const char* format, ...) {
  MessageHeader header{kind, module, location, function};
  va_list arguments;
  va_start(arguments, format);
  Result result = print(channel, &header, format, arguments);
  va_end(arguments);
  return result;
}

// The text gets no header, but the channel still ends it with a newline if it has none.
Result cdbg_print_error_raw(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Result result = print(PrintChannel::Errors, nullptr, format, arguments);
  va_end(arguments);
  return result;
}

void cdbg_print_early(const char* kind, const char* module, const char* location, const char* function,
                      const char* format, ...) {
  MessageHeader header{kind, module, location, function};
  // The storage is on the stack, so this works before the slots exist. A longer message is cut and
  // marked like any other, and compose leaves it terminated, which fputs needs.
  char message[kEarlyMessageSize];
  va_list arguments;
  va_start(arguments, format);
  compose(message, &header, format, arguments);
  va_end(arguments);
  std::fputs(message, stderr);
  std::fflush(stderr);
}

}  // namespace quor
