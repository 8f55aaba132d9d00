// The loader's own tool describes the driver, which the test's environment names as the only one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace quor::test {
namespace {

struct tool_run {
  std::string output;
  int status = -1;
};

tool_run run(const std::string& command) {
  tool_run result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (size_t read = fread(buffer, 1, sizeof(buffer), pipe)) result.output.append(buffer, read);
  result.status = pclose(pipe);
  return result;
}

// The names listed under a heading "TITLE: count = N", one a line, up to the next blank line.
std::set<std::string> listed_names(const std::string& output, const std::string& title) {
  std::set<std::string> names;
  const size_t heading = output.find(title + ": count = ");
  if (heading == std::string::npos) return names;
  std::istringstream lines(output.substr(heading));
  std::string line;
  std::getline(lines, line);  // The heading.
  std::getline(lines, line);  // Its underline.
  const std::regex name_line(R"(^\s+(VK_\w+)\s+: extension revision \d+)");
  while (std::getline(lines, line) && !line.empty()) {
    std::smatch match;
    if (std::regex_search(line, match, name_line)) names.insert(match[1]);
  }
  return names;
}

size_t count_of(const std::string& text, const std::regex& pattern) {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
}

// The block of one structure as the tool prints it: its name's line up to the next blank line.
std::string block_of(const std::string& output, const std::string& name) {
  const size_t start = output.find("\n" + name + ":\n");
  if (start == std::string::npos) return {};
  const size_t end = output.find("\n\n", start + 1);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(VulkanInfo, DescribesTheDevice) {
  const tool_run info = run("vulkaninfo 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(info.status)) << info.output;
  ASSERT_EQ(WEXITSTATUS(info.status), 0) << info.output;

  EXPECT_NE(info.output.find("apiVersion        = 1.2.131"), std::string::npos);
  // The loader adds extensions of its own to the instance's.
  std::set<std::string> instance_extensions = listed_names(info.output, "Instance Extensions");
  for (const char* loader_extension : {"VK_EXT_debug_report", "VK_EXT_debug_utils", "VK_KHR_portability_enumeration"}) {
    instance_extensions.erase(loader_extension);
  }
  EXPECT_EQ(instance_extensions.size(), 8u);
  const std::set<std::string> device_extensions = listed_names(info.output, "Device Extensions");
  EXPECT_EQ(device_extensions.size(), 53u);
  // An architecture 7 GPU has neither of these.
  EXPECT_FALSE(device_extensions.contains("VK_EXT_descriptor_indexing"));
  EXPECT_FALSE(device_extensions.contains("VK_EXT_fragment_density_map"));
  EXPECT_FALSE(device_extensions.contains("VK_EXT_sampler_filter_minmax"));

  EXPECT_EQ(count_of(block_of(info.output, "VkPhysicalDeviceFeatures"), std::regex(R"(= true)")), 24u);
  EXPECT_NE(info.output.find("memoryTypes: count = 3"), std::string::npos);
  EXPECT_EQ(count_of(info.output, std::regex(R"(queueProperties\[\d+\]:)")), 1u);
  EXPECT_EQ(count_of(info.output, std::regex(R"(queueCount\s+= 2\n)")), 1u);
}

// Under the validation layer, the tool's whole run raises no message.
TEST(VulkanInfo, RunsCleanUnderTheValidationLayer) {
  const tool_run info =
      run("env -u VK_LOADER_LAYERS_DISABLE VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation vulkaninfo 2>&1");
  ASSERT_TRUE(WIFEXITED(info.status)) << info.output;
  ASSERT_EQ(WEXITSTATUS(info.status), 0) << info.output;
  // The loader says that it enables the layer.
  ASSERT_NE(info.output.find("adding layers \"VK_LAYER_KHRONOS_validation\""), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("Validation Error"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("Validation Warning"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("Validation Performance Warning"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("VUID-"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace quor::test
