// Sends packets to the tool, in order, on a thread of its own. Once the tool is lost it drops them for good.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "cinstr/src/endpoint.h"

namespace quor {

struct cinstr_packet {
  uint8_t* data = nullptr;
  size_t size = 0;
  // Called when the packet has been sent or dropped.
  void (*release)(void* owner, uint8_t* data) = nullptr;
  void* owner = nullptr;
};

struct cinstr_qmanager {
  enum class State { Stopped, WaitingForTool, Connected };
  static constexpr size_t kRingSize = 1024;

  ~cinstr_qmanager();

  std::mutex mutex;
  std::condition_variable changed;  // The state, or the room in the ring.
  State state = State::WaitingForTool;
  std::array<cinstr_packet, kRingSize> ring;
  uint64_t written = 0;
  uint64_t read = 0;

  cinstr_endpoint endpoint;
  UniqueFd wake;
  Thread thread;
};

// Null on failure.
std::unique_ptr<cinstr_qmanager> cinstr_qmanager_start();
// Sends what is queued, if a tool is connected.
void cinstr_qmanager_stop(cinstr_qmanager& manager);
// Waits while the ring is full.
void cinstr_qmanager_enqueue(cinstr_qmanager& manager, const cinstr_packet& packet);
// Whether a tool is connected. With `wait` it first waits while none has come yet.
bool cinstr_qmanager_wait_endpoint(cinstr_qmanager& manager, bool wait);

}  // namespace quor
