/*
 * Checks how settings from a file and from the environment combine, and that randomly built files
 * cannot displace a variable. Each test sets a variable, then has load_file write a file, point
 * QUOR_CONFIG at it and reload.
 */
#include "cdbg/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "cdbg/cdbg.h"

namespace quor {
namespace {

void load_file(const std::string& text) {
  std::string path = testing::TempDir() + "settings-" + std::to_string(getpid());
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // reload.
  std::ofstream(path) << text;
  setenv("QUOR_CONFIG", path.c_str(), true);
  cdbg_init_once();
  cdbg_env_reload();
  unlink(path.c_str());
}

TEST(Settings, TheEnvironmentOverridesTheFile) {
  setenv("QUOR_SECOND", "0x20", true);
  load_file("# A comment\nQUOR_FIRST=1\nQUOR_SECOND=2\nQUOR_TEXT=maybe\n");
  uint32_t first = 0, second = 0;
  bool flag = true;
  EXPECT_EQ(cdbg_env_get_u32("QUOR_FIRST", first), SettingStatus::Valid);
  EXPECT_EQ(cdbg_env_get_u32("QUOR_SECOND", second), SettingStatus::Valid);
  EXPECT_EQ(std::pair(first, second), std::pair(1u, 32u));
  EXPECT_EQ(cdbg_env_get_bool("QUOR_TEXT", flag), SettingStatus::Malformed);
  EXPECT_EQ(cdbg_env_get_bool("QUOR_ABSENT", flag), SettingStatus::Unset);

  char cut[4];
  // The result is the length of "maybe", although only three characters and the closing zero fit.
  EXPECT_EQ(cdbg_env_get_string("QUOR_TEXT", cut, sizeof cut), 5);
  EXPECT_STREQ(cut, "may");
}

TEST(Settings, AMalformedFileLeavesTheEnvironmentInForce) {
  setenv("QUOR_KEPT", "7", true);
  // The default seed gives the same texts in every run.
  std::mt19937 random;
  // Two of the long pieces in one line make 6000 characters, more than a line may have.
  const std::string pieces[] = {
      "QUOR_A", "=", "\n", "\"", " ", "#", "\\", ";", std::string(1, '\0'), "\xFF", std::string(3000, 'Q')};
  testing::internal::CaptureStderr();
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += pieces[random() % std::size(pieces)];
    load_file(text);
    uint32_t value = 0;
    cdbg_env_get_u32("QUOR_KEPT", value);
    EXPECT_EQ(value, 7u);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace quor
