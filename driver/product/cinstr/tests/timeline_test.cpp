// Plays the profiling tool, which knows the packet framing and learns everything else from the stream.
#include "cinstr/timeline.h"

#include <gmock/gmock.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cctx/tests/test_context.h"
#include "cinstr/src/stream.h"
#include "cmar/queue.h"
#include "osu/sync.h"
#include "tests/forked_child.h"

namespace quor {
namespace {

bool write_text(const char* path, const std::string& text) {
  std::ofstream file(path);
  return static_cast<bool>(file << text << std::flush);
}

// The endpoint's abstract address is fixed, and every process of a network namespace shares it: the test programs of
// other builds, run at the same time, would take it from this one or connect to its endpoint. So the program takes a
// namespace of its own before it starts a thread. A user without the right to one first enters a user namespace, in
// which it stays itself.
bool enter_own_network() {
  if (unshare(CLONE_NEWNET) == 0) return true;
  const std::string user = std::to_string(geteuid()), group = std::to_string(getegid());
  return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && write_text("/proc/self/uid_map", user + ' ' + user + " 1") &&
         write_text("/proc/self/setgroups", "deny") && write_text("/proc/self/gid_map", group + ' ' + group + " 1");
}

[[maybe_unused]] const bool has_own_network = [] {
  bool entered = enter_own_network();
  if (!entered) std::fprintf(stderr, "No network namespace of its own: another process may meet the endpoint.\n");
  return entered;
}();

struct Reader {
  std::string_view take(size_t size) {
    std::string_view taken = bytes.substr(0, size);
    bytes = bytes.substr(size);
    return taken;
  }
  template <typename T>
  T number() {
    T value;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }
  std::string text() { return take(number<uint32_t>()).data(); }

  std::string_view bytes;
};

// The names of the records, in order.
std::vector<std::string> decode(Reader stream) {
  std::map<uint32_t, std::pair<std::string, std::string>> types;
  std::vector<std::string> names;
  while (!stream.bytes.empty()) {
    auto header = stream.number<PacketHeader>();
    Reader packet{stream.take(header.payload_size)};
    if (header.kind == StreamKind::TimelineMetadata) {
      packet.take(2);
      for (auto count = packet.number<uint32_t>(); count != 0; --count) {
        auto& [name, format] = types[packet.number<uint32_t>()];
        std::tie(name, std::ignore, format, std::ignore) =
            std::tuple{packet.text(), packet.text(), packet.text(), packet.text()};
      }
    }
    while (header.kind != StreamKind::ConnectionHeader && !packet.bytes.empty()) {
      const auto& [name, format] = types.at(packet.number<uint32_t>());
      names.push_back(name);
      const std::map<char, size_t> sizes = {{'@', 0}, {'t', 12}, {'p', 8}, {'L', 8}, {'I', 4}};
      for (char letter : format) packet.take(letter == 's' ? packet.number<uint32_t>() : sizes.at(letter));
    }
  }
  return names;
}

TEST(Timeline, ItStaysOffWithoutARoleThatIsServed) {
  setenv("QUOR_TIMELINE_ROLES", "gles", true);
  TestContext context;
  EXPECT_FALSE(cinstr_tl_enabled());
}

TEST(Timeline, AToolDecodesTheStreamFromItsOwnMetadata) {
  setenv("QUOR_TIMELINE_ROLES", "cl", true);
  // The context then waits for the tool, and drops no record.
  setenv("QUOR_TIMELINE_UDS_LOSSLESS_MODE", "1", true);
  std::string received;
  // The context is not made until the tool is connected; once it is gone, no endpoint will come.
  std::jthread reader([&](std::stop_token context_gone) {
    UniqueFd tool(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{AF_UNIX, "\0quor_thirdparty_server"};
    while (connect(tool.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (context_gone.stop_requested()) return;
      std::this_thread::yield();
    }
    char chunk[4096];
    for (ssize_t size; (size = read(tool.get(), chunk, sizeof chunk)) > 0;) received.append(chunk, size);
  });
  {
    TestContext context;
    RefPtr<cmar_queue> queue = cmar_create_queue(*context, {});
    cmar_enqueue_commands(*queue, context->gl_executor, nullptr, nullptr, nullptr, nullptr, nullptr);
    cmar_queue_finish(*queue);
  }
  reader.request_stop();
  reader.join();
  EXPECT_THAT(decode({received}),
              testing::IsSupersetOf({"CINSTR_TL_NEW_COMMAND", "CINSTR_TL_NEW_ATOM", "CINSTR_TL_DEL_COMMAND"}));
}

// The parent's threads connect and disconnect as it forks, each starting the connection's threads under its lock. Each
// child connects on its own. A child that hangs is stopped by its alarm.
TEST(Timeline, AChildConnectsWhileItsParentsThreadsDo) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  if (!test::kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  constexpr int kThreads = 2, kChildren = 20;
  constexpr unsigned kPatienceSeconds = 5;
  setenv("QUOR_TIMELINE_ROLES", "cl", true);
  // Without a tool to wait for.
  setenv("QUOR_TIMELINE_UDS_LOSSLESS_MODE", "0", true);
  std::atomic<bool> connecting = true;
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&] {
      while (connecting) TestContext context;
    });
  }
  int clean = 0;
  for (int child = 0; child < kChildren; ++child) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(kPatienceSeconds);
      TestContext context;
      _exit(cinstr_tl_enabled() ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    clean += WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS;
  }
  connecting = false;
  threads.clear();
  unsetenv("QUOR_TIMELINE_ROLES");
  unsetenv("QUOR_TIMELINE_UDS_LOSSLESS_MODE");
  EXPECT_EQ(clean, kChildren);
}

}  // namespace
}  // namespace quor
