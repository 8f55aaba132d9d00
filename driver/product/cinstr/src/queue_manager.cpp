#include "cinstr/src/queue_manager.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <optional>

#include "cdbg/cdbg.h"

namespace quor {
namespace {

using State = cinstr_qmanager::State;

State state_of(cinstr_qmanager& manager) {
  std::lock_guard lock(manager.mutex);
  return manager.state;
}

// There is no way back from Stopped.
void set_state(cinstr_qmanager& manager, State state) {
  std::lock_guard lock(manager.mutex);
  if (manager.state != State::Stopped) manager.state = state;
  manager.changed.notify_all();
}

std::optional<cinstr_packet> take_packet(cinstr_qmanager& manager) {
  std::lock_guard lock(manager.mutex);
  if (manager.read == manager.written) return std::nullopt;
  manager.changed.notify_all();
  return manager.ring[manager.read++ % manager.ring.size()];
}

Result cinstr_qmanager_send_all(cinstr_qmanager& manager) {
  bool sent = true;
  while (std::optional<cinstr_packet> packet = take_packet(manager)) {
    sent = sent && cinstr_endpoint_send(manager.endpoint, {packet->data, packet->size});
    packet->release(packet->owner, packet->data);
  }
  return sent ? Result::Ok : Result::BadInput;
}

void cinstrp_qmanager_service_thread(cinstr_qmanager& manager) {
  osup_thread_setname("quor-cinstr-qmanager");
  if (failed(cinstr_endpoint_listen(manager.endpoint))) {
    cdbg_print_error_raw("QIPE endpoint init failed");
    set_state(manager, State::Stopped);
  }
  for (State state; (state = state_of(manager)) != State::Stopped;) {
    pollfd sources[] = {{manager.wake.get(), POLLIN}, {manager.endpoint.listener.get(), POLLIN}};
    auto& [wake, listener] = sources;
    if (poll(sources, std::size(sources), -1) < 0 && errno != EINTR) {
      CDBG_ERROR(Cinstr, " [QUEUE_MANAGER] %p poll failed\n", static_cast<void*>(&manager));
      break;
    }
    if (eventfd_t count; wake.revents) eventfd_read(wake.fd, &count);
    if (listener.revents && state == State::Connected)
      cinstr_endpoint_reject_extra(manager.endpoint);
    else if (listener.revents && cinstr_endpoint_accept(manager.endpoint))
      set_state(manager, State::Connected);
    if (manager.endpoint.tool && failed(cinstr_qmanager_send_all(manager))) break;
  }
  set_state(manager, State::Stopped);
  cinstr_qmanager_send_all(manager);
  cinstr_endpoint_close(manager.endpoint);
}

}  // namespace

cinstr_qmanager::~cinstr_qmanager() { cinstr_qmanager_stop(*this); }

std::unique_ptr<cinstr_qmanager> cinstr_qmanager_start() {
  std::unique_ptr<cinstr_qmanager> manager(new (std::nothrow) cinstr_qmanager);
  if (!manager) return nullptr;
  manager->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!manager->wake || !manager->thread.start<cinstrp_qmanager_service_thread>(*manager)) return nullptr;
  return manager;
}

void cinstr_qmanager_stop(cinstr_qmanager& manager) {
  set_state(manager, State::Stopped);
  eventfd_write(manager.wake.get(), 1);
  manager.thread.join();
}

void cinstr_qmanager_enqueue(cinstr_qmanager& manager, const cinstr_packet& packet) {
  std::unique_lock lock(manager.mutex);
  manager.changed.wait(
      lock, [&] { return manager.state == State::Stopped || manager.written - manager.read < manager.ring.size(); });
  if (manager.state == State::Stopped) {
    lock.unlock();
    return packet.release(packet.owner, packet.data);
  }
  manager.ring[manager.written++ % manager.ring.size()] = packet;
  eventfd_write(manager.wake.get(), 1);
}

bool cinstr_qmanager_wait_endpoint(cinstr_qmanager& manager, bool wait) {
  std::unique_lock lock(manager.mutex);
  if (wait) manager.changed.wait(lock, [&] { return manager.state != State::WaitingForTool; });
  return manager.state == State::Connected;
}

}  // namespace quor
