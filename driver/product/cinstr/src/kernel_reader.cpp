#include "cinstr/src/kernel_reader.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

#include "osu/device.h"

namespace quor {
namespace {

constexpr size_t kBufferSize = 65536;
constexpr size_t kBufferCount = 16;

// Each read becomes one packet. False at the end of the stream.
bool forward_one_read(cinstr_stream_reader& reader) {
  static uint8_t discarded[kBufferSize];
  uint8_t* buffer = cinstr_buffer_alloc(*reader.stream, kBufferSize);
  ssize_t count = osup_device_read(reader.kernel_stream.get(), buffer ? buffer : discarded, kBufferSize);
  if (buffer) {
    cinstr_buffer_commit(*reader.stream, std::max<ssize_t>(count, 0));
    cinstr_stream_flush(*reader.stream);
  }
  return count > 0;
}

void cinstr_stream_reader_thread(cinstr_stream_reader& reader) {
  osup_thread_setname("quor-cinstr-bsr");
  while (true) {
    pollfd sources[] = {{reader.kernel_stream.get(), POLLIN}, {reader.stop.get(), POLLIN}};
    auto& [kernel, stop] = sources;
    if (poll(sources, std::size(sources), -1) < 0 && errno != EINTR) return;
    if (kernel.revents ? !forward_one_read(reader) : stop.revents) return;
  }
}

}  // namespace

cinstr_stream_reader::~cinstr_stream_reader() { cinstr_stream_reader_stop(*this); }

std::unique_ptr<cinstr_stream_reader> cinstr_stream_reader_start(UniqueFd kernel_stream, cinstr_qmanager& manager,
                                                                 bool lossless) {
  std::unique_ptr<cinstr_stream_reader> reader(new (std::nothrow) cinstr_stream_reader);
  if (!reader) return nullptr;
  reader->kernel_stream = std::move(kernel_stream);
  reader->stream =
      cinstr_stream_create({{}, StreamFlag::NoPacketHeader, kBufferSize, kBufferCount, lossless}, manager, nullptr);
  reader->stop = UniqueFd(eventfd(0, EFD_CLOEXEC));
  if (!reader->stream || !reader->stop || !reader->thread.start<cinstr_stream_reader_thread>(*reader)) return nullptr;
  return reader;
}

void cinstr_stream_reader_stop(cinstr_stream_reader& reader) {
  eventfd_write(reader.stop.get(), 1);
  reader.thread.join();
}

}  // namespace quor
