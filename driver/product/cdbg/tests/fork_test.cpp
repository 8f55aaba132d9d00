// The debug layer in a child forked while its parent's other threads print and read the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cdbg/cdbg.h"
#include "cdbg/settings.h"

namespace quor {
namespace {

constexpr unsigned kPatienceSeconds = 5;
constexpr int kChildren = 20;
// More than a channel has slots, so that a slot the parent's thread had taken comes round again.
constexpr int kMessagesOfAChild = 40;
constexpr char kSetting[] = "QUOR_FORK_TEST";

// The channels write to the standard streams, which point nowhere meanwhile.
class Silence {
 public:
  Silence() {
    fflush(nullptr);
    int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
  }
  ~Silence() {
    fflush(nullptr);
    dup2(out_, STDOUT_FILENO);
    dup2(error_, STDERR_FILENO);
    close(out_);
    close(error_);
  }

 private:
  const int out_ = dup(STDOUT_FILENO);
  const int error_ = dup(STDERR_FILENO);
};

bool print(PrintChannel channel) {
  return cdbg_print(channel, "INFO", "TEST", "here", __func__, "a message") == Result::Ok;
}

// Whether the child read the setting and printed its messages. It is stopped by its alarm when it hangs.
bool child_prints_and_reads() {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(kPatienceSeconds);
    bool value = false;
    bool clean = cdbg_env_get_bool(kSetting, value) == SettingStatus::Valid && value;
    for (int message = 0; message < kMessagesOfAChild; ++message) clean = print(PrintChannel::Output) && clean;
    _exit(clean ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS;
}

TEST(Fork, AChildPrintsAndReadsTheSettingsWhateverItsParentsThreadsWereDoing) {
  setenv(kSetting, "1", true);
  ASSERT_EQ(cdbg_init_once(), Result::Ok);
  cdbg_env_reload();
  int clean = 0;
  {
    Silence silence;
    std::atomic<bool> running = true;
    std::vector<std::thread> threads;
    for (PrintChannel channel : {PrintChannel::Output, PrintChannel::Errors}) {
      threads.emplace_back([&, channel] {
        while (running) print(channel);
      });
    }
    threads.emplace_back([&] {
      while (running) cdbg_env_reload();
    });
    for (int child = 0; child < kChildren; ++child) clean += child_prints_and_reads();
    running = false;
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(clean, kChildren);
}

}  // namespace
}  // namespace quor
