// SPIR-V as an application makes it, with the stock front end and translator that the tests find on the host.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quor {

// An application's SPIR-V, made with the stock tools; empty when they fail.
inline std::vector<uint8_t> spirv_of(const std::string& source, const std::string& flags = "") {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "quor-spirv-XXXXXX";
  std::string pattern = folder.string();
  if (!mkdtemp(pattern.data())) return {};
  folder = pattern;
  std::ofstream(folder / "k.cl") << source;
  std::string command = std::string(QUOR_CLANG) +
                        " -cc1 -triple spir64-unknown-unknown -cl-std=CL1.2 -finclude-default-header -emit-llvm-bc " +
                        flags + " -o '" + (folder / "k.bc").string() + "' '" + (folder / "k.cl").string() + "' && " +
                        QUOR_LLVM_SPIRV + " --spirv-max-version=1.0 '" + (folder / "k.bc").string() + "' -o '" +
                        (folder / "k.spv").string() + "'";
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(folder / "k.spv", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  std::filesystem::remove_all(folder);
  return bytes;
}

}  // namespace quor
