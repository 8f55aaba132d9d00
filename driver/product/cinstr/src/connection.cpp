// The one connection of the process to a profiling tool, shared by all device-wide contexts.

#include <pthread.h>
#include <unistd.h>

#include "base/base.h"
#include "cdbg/cdbg.h"
#include "cinstr/module.h"
#include "cinstr/src/kernel_reader.h"
#include "cinstr/src/timeline_stream.h"
#include "cutils/build_info.h"
#include "cutils/cstr.h"
#include "cutils/file.h"

namespace quor {

// Destroyed from the last member up.
struct cinstr_connection {
  ~cinstr_connection() { cinstr_tl_close(); }

  std::unique_ptr<cinstr_timer> timer;
  std::unique_ptr<cinstr_qmanager> qmanager;
  std::unique_ptr<cinstr_stream_reader> reader;
  unsigned users = 0;
};

// Its presence says that the context holds the configuration.
struct cinstr_state {
  cinstr_connection* connection = nullptr;
  std::optional<std::mutex> mutex;
};

namespace {

// The first packet of a connection.
struct [[gnu::packed]] ConnectionHeader {
  char magic[4] = {'r', 'o', 'u', 'q'};
  uint32_t byte_order_mark = 0x00FFFFFF;
  uint32_t process_id = getpid();
  uint32_t field_offsets[8] = {offsetof(ConnectionHeader, build_version),
                               offsetof(ConnectionHeader, gpu),
                               offsetof(ConnectionHeader, build_id),
                               offsetof(ConnectionHeader, protocol_version),
                               offsetof(ConnectionHeader, process_name),
                               offsetof(ConnectionHeader, user_stream_version),
                               offsetof(ConnectionHeader, kernel_stream_version),
                               0};
  char build_version[kBuildVersionLength + 1] = {};
  char gpu[20] = {};
  char build_id[40] = {};
  uint32_t protocol_version = 0x01401000;
  char process_name[60] = {};
  uint32_t user_stream_version = 0x00400000;
  uint32_t kernel_stream_version = 0x00400000;
};
static_assert(sizeof(ConnectionHeader) == 249 && offsetof(ConnectionHeader, build_version) == 44 &&
              offsetof(ConnectionHeader, protocol_version) == 177);

cinstr_connection* shared_connection;  // Guarded by OSUP_MUTEX_INSTRUMENTATION.

void cinstr_read_cmdline(std::span<char> name) { cutils_process_name().copy(name.data(), name.size() - 1); }

Result read_build_id(const base_context& context, std::span<char> field) {
  size_t size;
  TRY(base_build_id(context, nullptr, size));
  std::string text(size, '\0');
  TRY(base_build_id(context, text.data(), size));
  text.copy(field.data(), field.size());
  return Result::Ok;
}

Result cinstr_write_header(const base_context& context, cinstr_qmanager& manager) {
  ConnectionHeader header;
  const gpu::GpuProperties& gpu = context.gpu_properties;
  cutils_cstr_snprintf(header.build_version, sizeof header.build_version, "%s", cutils_build_version());
  cutils_cstr_snprintf(header.gpu, sizeof header.gpu, "0x%04x R%dP%d-%d", gpu.product_id, gpu.major_revision,
                       gpu.minor_revision, gpu.version_status);
  cinstr_read_cmdline(header.process_name);
  TRY(read_build_id(context, header.build_id));
  return cinstr_send_packet(manager, StreamKind::ConnectionHeader,
                            {reinterpret_cast<uint8_t*>(&header), sizeof header});
}

Result wait_for_tool(cinstr_qmanager& manager) {
  cdbg_print_error_raw("Waiting for endpoint connection...");
  bool connected = cinstr_qmanager_wait_endpoint(manager, true);
  cdbg_print_error_raw(connected ? "Endpoint connected." : "Endpoint connection failed.");
  return connected ? Result::Ok : Result::BadInput;
}

// The connection works without the kernel's stream.
Result forward_kernel_stream(base_context& context, const cinstr_config& config, cinstr_connection& connection) {
  int fd = -1;
  if (Result result = base_tlstream_acquire(context, fd, config.roles.has(TimelineRole::KernelLatency));
      failed(result)) {
    cdbg_print_error_raw("Failed to acquire kernel timeline stream descriptor (%d).", static_cast<int>(result));
    cdbg_print_error_raw("Check if kernel has timeline stream enabled in its configuration.");
  } else if (fd < 0) {
    cdbg_print_error_raw("The kernel timeline stream descriptor is busy (attached to different application).");
  } else {
    connection.reader = cinstr_stream_reader_start(UniqueFd(fd), *connection.qmanager, config.lossless);
    if (!connection.reader) return Result::BadInput;
  }
  return Result::Ok;
}

Result open_connection(base_context& context, const cinstr_config& config, cinstr_connection& connection) {
  connection.timer = cinstr_timer_start();
  connection.qmanager = cinstr_qmanager_start();
  if (!connection.timer || !connection.qmanager) return Result::BadInput;
  if (config.lossless) TRY(wait_for_tool(*connection.qmanager));
  TRY(cinstr_write_header(context, *connection.qmanager));
  TRY(forward_kernel_stream(context, config, connection));
  return cinstr_tl_open(config, *connection.qmanager, *connection.timer);
}

// Fork handling. The forking thread holds the connection's lock across the fork, so that no context is amid joining or
// leaving it. A child has none of the threads that would send its packets, and forgets the connection.
void before_fork() { osup_mutex_lock(osup_mutex_static_get(OSUP_MUTEX_INSTRUMENTATION)); }
void after_fork_in_parent() { osup_mutex_unlock(osup_mutex_static_get(OSUP_MUTEX_INSTRUMENTATION)); }
void after_fork_in_child() {
  shared_connection = nullptr;
  cinstr_tl_forget();
  after_fork_in_parent();
}

cinstr_connection* cinstr_connect(base_context& context, const cinstr_config& config) {
  if (config.roles.empty()) return nullptr;
  if (!shared_connection) {
    std::unique_ptr<cinstr_connection> connection(new (std::nothrow) cinstr_connection);
    if (!connection || failed(open_connection(context, config, *connection))) return nullptr;
    shared_connection = connection.release();
  }
  ++shared_connection->users;
  return shared_connection;
}

void cinstr_disconnect() {
  if (--shared_connection->users == 0) delete std::exchange(shared_connection, nullptr);
}

}  // namespace

bool cinstr_handle_fork() {
  static const bool registered =
      base_handle_fork() && pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  return registered;
}

bool cinstr_module_init(cctx_context& context) {
  if (!cinstr_handle_fork()) return false;
  context.cinstr = new (std::nothrow) cinstr_state;
  if (!context.cinstr) return false;
  StaticLock lock(OSUP_MUTEX_INSTRUMENTATION);
  context.cinstr->connection = cinstr_connect(context, cinstr_read_config());
  context.cinstr->mutex.emplace();
  return true;
}

void cinstr_mutex_term(cctx_context& context) { context.cinstr->mutex.reset(); }

void cinstr_module_term(cctx_context& context) {
  std::unique_ptr<cinstr_state> state(std::exchange(context.cinstr, nullptr));
  if (!state) return;
  StaticLock lock(OSUP_MUTEX_INSTRUMENTATION);
  if (state->connection && state->connection == shared_connection) cinstr_disconnect();
  cinstr_release_config();
}

}  // namespace quor
