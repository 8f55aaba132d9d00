// Opening the device node and agreeing on the interface version.

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>

#include "base/src/request.h"
#include "cdbg/cdbg.h"
#include "cutils/cstr.h"
#include "cutils/list.h"
#include "cutils/never_destroyed.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

// The interface version that base_open_device_for_context asks for. The kernel must have the same
// major number and at least this minor one: 11.21 and 11.30 pass, 11.20 and 12.0 do not.
constexpr gpu::VersionCheck kUserVersion{.major = 11, .minor = 21};

// The open devices of the process. A forked child closes them, so that it never shares its parent's GPU context.
class OpenDevices {
 public:
  bool handle_fork() {
    std::lock_guard lock(mutex_);
    // Handlers given to pthread_atfork cannot be taken back, so a success is remembered and they
    // are registered once. After a failure the next call tries again.
    if (!handles_fork_) handles_fork_ = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    return handles_fork_;
  }

  // Only once handle_fork has succeeded.
  bool add(int fd) {
    std::lock_guard lock(mutex_);
    Node* node = handles_fork_ ? new (std::nothrow) Node{{}, fd} : nullptr;
    if (node) nodes_.push_back(*node);
    return node;
  }

  // False for a descriptor that is not listed, such as -1 or, in a forked child, one that the
  // parent had open.
  bool remove(int fd) {
    std::lock_guard lock(mutex_);
    auto node = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& node) { return node.fd == fd; });
    if (node == nodes_.end()) return false;
    nodes_.remove(*node);
    delete &*node;
    return true;
  }

 private:
  struct Node {
    ListLink<Node> link;
    int fd;
  };

  // Holding the mutex across the fork keeps the child from inheriting a list that another thread
  // was halfway through changing. Parent and child then each unlock their own copy.
  static void before_fork() { never_destroyed<OpenDevices>().mutex_.lock(); }
  static void after_fork_in_parent() { never_destroyed<OpenDevices>().mutex_.unlock(); }
  static void after_fork_in_child() {
    OpenDevices& devices = never_destroyed<OpenDevices>();
    while (Node* node = devices.nodes_.pop_front()) {
      osup_device_close(node->fd);
      delete node;
    }
    devices.mutex_.unlock();
  }

  std::mutex mutex_;
  IntrusiveList<Node, &Node::link> nodes_;
  bool handles_fork_ = false;
};

bool is_character_device(int fd) {
  struct stat status;
  return osup_device_fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace

DevicePath::DevicePath(uint32_t index) {
  cutils_cstr_snprintf(text, sizeof text, "%s%u", gpu::kDevicePathPrefix, index);
}

// `fd` is open and listed on Ok, and -1 on any other result. `version` goes in as the user's and,
// once the kernel has answered, comes back as the kernel's, even with WrongVersion.
OpenResult base_open_device(uint32_t index, gpu::VersionCheck& version, int& fd) {
  fd = -1;
  if (!base_handle_fork()) return OpenResult::Failed;
  DevicePath path(index);
  fd = osup_device_open(path.text, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenResult::Failed;
  ScopeGuard close([&] { osup_device_close(std::exchange(fd, -1)); });

  gpu::VersionCheck kernel = version;
  if (!is_character_device(fd) || call_kernel(fd, kernel) < 0) return OpenResult::Failed;
  gpu::VersionCheck user = std::exchange(version, kernel);
  if (kernel.major != user.major || kernel.minor < user.minor) {
    cdbg_print_error_raw("file %s is not of a compatible version (user %d.%d, kernel %d.%d)\n", path.text, user.major,
                         user.minor, kernel.major, kernel.minor);
    return OpenResult::WrongVersion;
  }
  // An unlisted descriptor would stay open in a forked child, and base_close_device would ignore
  // it, so a failure to list it fails the opening.
  if (!never_destroyed<OpenDevices>().add(fd)) return OpenResult::Failed;
  close.dismiss();
  return OpenResult::Ok;
}

bool base_handle_fork() { return cdbg_handle_fork() && never_destroyed<OpenDevices>().handle_fork(); }

void base_close_device(int& fd) {
  // The descriptor is closed only if its node was still there. In a forked child the list is
  // empty, so a stale number that now belongs to another file is left alone.
  if (never_destroyed<OpenDevices>().remove(fd)) osup_device_close(std::exchange(fd, -1));
}

Result base_open_device_for_context(base_context& context, uint32_t index) {
  gpu::VersionCheck version = kUserVersion;
  return base_open_device(index, version, context.fd) == OpenResult::Ok ? Result::Ok : Result::BadInput;
}

void base_close_device_for_context(base_context& context) { base_close_device(context.fd); }

}  // namespace quor
