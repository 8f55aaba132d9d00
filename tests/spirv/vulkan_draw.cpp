// Draws through the Vulkan runner for the draw comparison: each draw of a request, as the request file says it.
//
//   spirv_vulkan_draw REQUEST PIXELS
//
// REQUEST holds one statement a line, each draw after the statements that it takes:
//   vertex FILE | control FILE | evaluation FILE | geometry FILE | fragment FILE
//                                            the stages' modules, for every draw after them; no tessellation or
//                                            geometry stage until one is given. With tessellation, the quad's
//                                            vertices make patches of three
//   input LOCATION KIND COMPONENTS VALUE...  four vertices of COMPONENTS numbers each, given as floats: KIND is f for
//                                            floats, i or u for signed or unsigned integers that they convert to
//   uniform BINDING STAGES HEX               a uniform buffer of set 0 that the stages of the VkShaderStageFlags mask
//                                            STAGES read
//   clear RED GREEN BLUE ALPHA               the colour that the target is cleared to
//   draw                                     draws, and forgets the inputs and uniform buffers
// PIXELS receives the RGBA8 pixels of each draw in turn. Exits with 1, and says why, when a draw fails.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/spirv/runner.h"

namespace {

using quor::test::VulkanRunner;
using quor::test::Words;

constexpr unsigned kVertices = 4;

Words read_module(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(file), {});
  if (!file && !file.eof()) throw std::runtime_error("cannot read " + path);
  Words words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
  return words;
}

std::vector<uint8_t> bytes_of(const std::string& hex) {
  constexpr int kHexBase = 16;
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(uint8_t(std::stoi(hex.substr(at, 2), nullptr, kHexBase)));
  return bytes;
}

int run(std::istream& request, std::ostream& pixels) {
  VulkanRunner runner;
  Words vertex, fragment;
  VulkanRunner::Stages between;
  // The stages between the vertex and fragment stages, in their order.
  constexpr std::pair<const char*, VkShaderStageFlagBits> kBetween[] = {
      {"control", VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
      {"evaluation", VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT},
      {"geometry", VK_SHADER_STAGE_GEOMETRY_BIT}};
  std::vector<VulkanRunner::VertexInput> inputs;
  std::vector<VulkanRunner::UniformBuffer> uniforms;
  std::array<float, 4> clear{};
  for (std::string line; std::getline(request, line);) {
    std::istringstream words(line);
    std::string statement;
    words >> statement;
    const auto* stage = std::ranges::find(kBetween, statement, &std::pair<const char*, VkShaderStageFlagBits>::first);
    if (statement == "vertex" || statement == "fragment") {
      std::string path;
      words >> path;
      (statement == "vertex" ? vertex : fragment) = read_module(path);
    } else if (stage != std::end(kBetween)) {
      std::string path;
      words >> path;
      std::erase_if(between, [&](const auto& given) { return given.first == stage->second; });
      between.emplace_back(stage->second, read_module(path));
      std::ranges::sort(between, {}, [](const auto& given) { return given.first; });
    } else if (statement == "input") {
      VulkanRunner::VertexInput& input = inputs.emplace_back();
      std::string kind;
      words >> input.location >> kind >> input.components;
      input.numbers = kind == "i"   ? VulkanRunner::Numbers::Signed
                      : kind == "u" ? VulkanRunner::Numbers::Unsigned
                                    : VulkanRunner::Numbers::Float;
      if (kind != "f" && kind != "i" && kind != "u") throw std::runtime_error("unknown kind of input: " + kind);
      input.values.resize(kVertices * input.components);
      for (float& value : input.values) words >> value;
    } else if (statement == "uniform") {
      VulkanRunner::UniformBuffer& uniform = uniforms.emplace_back();
      std::string hex;
      words >> uniform.binding >> uniform.stages >> hex;
      uniform.bytes = bytes_of(hex);
    } else if (statement == "clear") {
      for (float& channel : clear) words >> channel;
    } else if (statement == "draw") {
      const std::vector<uint8_t> drawn = runner.draw(vertex, fragment, inputs, uniforms, clear, between);
      pixels.write(reinterpret_cast<const char*>(drawn.data()), std::streamsize(drawn.size()));
      inputs.clear();
      uniforms.clear();
    } else if (!statement.empty()) {
      throw std::runtime_error("unknown statement: " + statement);
    }
    if (!words && !words.eof()) throw std::runtime_error("malformed: " + line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: spirv_vulkan_draw REQUEST PIXELS\n";
    return 2;
  }
  std::ifstream request(argv[1]);
  std::ofstream pixels(argv[2], std::ios::binary);
  try {
    return run(request, pixels);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
