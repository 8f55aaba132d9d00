// The driver's device calls, answered by the simulated devices. Any other path or descriptor is the host's.

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "cutils/scope_guard.h"
#include "gpu/kernel/requests.h"
#include "osu/device.h"
#include "simulator/display/framebuffer_device.h"
#include "simulator/kernel/gpu_device.h"
#include "simulator/kernel/machine.h"
#include "simulator/kernel/open_file_table.h"

namespace quor::sim {
namespace {

// There is one device of each kind, with index 0.
constexpr struct {
  std::string_view prefix;
  std::shared_ptr<DeviceFile> (*open)();
} kDeviceNodes[] = {{gpu::kDevicePathPrefix, open_gpu_device}, {"/dev/fb", open_framebuffer_device}};

struct OpenFiles {
  OpenFileTable devices;
  std::mutex mutex;  // Guards the next.
  std::map<void*, std::function<void()>> on_unmap;
};

// Never destroyed: the driver's unload hooks close their devices after static destructors have run.
OpenFiles* open_files;

// A child has none of the threads behind its parent's devices, and one of them may hold a lock. It forgets them all,
// before the driver's own handlers close their descriptors.
void forget_open_files() { open_files = new OpenFiles; }

// The simulator is loaded before the driver, so its fork handlers come first in the child and last before a fork, as
// its locks are taken under the driver's.
[[gnu::constructor]] void on_load() {
  open_files = new OpenFiles;
  display_handle_fork();
  pthread_atfork(nullptr, nullptr, forget_open_files);
}

// The device that a descriptor stands for, while one call uses it.
OpenFileTable::Use find_device(int fd) { return OpenFileTable::Use(open_files->devices, fd); }

// Takes out what is to run as the mapping goes, for the caller to run without the lock.
std::function<void()> take_unmap_action(void* address) {
  std::lock_guard lock(open_files->mutex);
  auto entry = open_files->on_unmap.extract(address);
  return entry ? std::move(entry.mapped()) : nullptr;
}

template <typename Call>
auto as_system_call(decltype(std::declval<Call>()()) on_failure, Call call) {
  try {
    return call();
  } catch (const Refusal& refusal) {
    errno = refusal.error;
  } catch (const std::system_error& error) {
    errno = error.code().value();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  return on_failure;
}

}  // namespace
}  // namespace quor::sim

using namespace quor::sim;

int osup_device_open(const char* path, int flags) {
  std::string_view name = path;
  for (const auto& node : kDeviceNodes) {
    if (!name.starts_with(node.prefix)) continue;
    return as_system_call(-1, [&] {
      require(name.substr(node.prefix.size()) == "0", ENOENT);
      std::shared_ptr<DeviceFile> device = node.open();
      int fd = device->descriptor().duplicate();
      quor::ScopeGuard close_descriptor([&] { close(fd); });
      open_files->devices.add(fd, std::move(device));
      close_descriptor.dismiss();
      return fd;
    });
  }
  return open(path, flags);
}

int osup_device_close(int fd) {
  open_files->devices.remove(fd);
  return close(fd);
}

int osup_device_fstat(int fd, struct stat* status) {
  int result = fstat(fd, status);
  if (result == 0 && find_device(fd)) status->st_mode = (status->st_mode & ~S_IFMT) | S_IFCHR;
  return result;
}

int osup_device_ioctl(int fd, unsigned long request, void* argument) {
  OpenFileTable::Use device = find_device(fd);
  return device ? as_system_call(-1, [&] { return device->ioctl(request, argument); }) : ioctl(fd, request, argument);
}

ssize_t osup_device_read(int fd, void* buffer, size_t size) {
  OpenFileTable::Use device = find_device(fd);
  return device ? as_system_call(-1, [&] { return device->read(buffer, size); }) : read(fd, buffer, size);
}

void* osup_device_mmap(size_t size, int protection, int fd, uint64_t offset) {
  OpenFileTable::Use device = find_device(fd);
  if (!device) return mmap(nullptr, size, protection, MAP_SHARED, fd, offset);
  return as_system_call(MAP_FAILED, [&] {
    DeviceMapping mapping = device->mmap(size, protection, offset);
    std::lock_guard lock(open_files->mutex);
    if (mapping.on_unmap) open_files->on_unmap[mapping.address] = std::move(mapping.on_unmap);
    return mapping.address;
  });
}

int osup_device_munmap(void* address, size_t size) {
  if (std::function<void()> on_unmap = take_unmap_action(address)) on_unmap();
  return munmap(address, size);
}
