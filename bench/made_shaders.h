// The shaders that the front-end benchmarks measure: the folder that QUOR_BENCH_SHADERS names, or else 2,000 vertex
// and fragment shaders made here, which vary in length, loops, functions, structures and blocks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compiler/shader/support/backend_target.h"

namespace bench {

// Made shaders alternate by index between the two kinds, so this gives 1,000 vertex and 1,000
// fragment shaders.
inline constexpr int kMadeShaders = 2'000;

// A vertex or a fragment shader, which the index varies in length, loops, functions, structures and blocks.
inline std::string make_shader(int index, bool vertex) {
  // The loop runs 2 to 8 times: index 13 gives 2 + 13 % 7 = 8 steps. The index also goes into the
  // block's and the function's name, so no two made shaders have the same text.
  const std::string n = std::to_string(index), steps = std::to_string(2 + index % 7);
  std::string source = "#version 300 es\nprecision highp float;\n";
  source += "uniform Block" + n + " { vec4 tint; float scale; mat4 transform; } block;\n";
  source += "struct Light { vec3 direction; float intensity; };\nuniform Light lights[4];\n";
  source += vertex ? "in vec4 position;\nin vec2 coordinate;\nout vec2 varying_coordinate;\n"
                   : "uniform sampler2D surface;\nin vec2 varying_coordinate;\nout vec4 color;\n";
  source += "float shade" + n +
            "(vec3 normal, Light light) {\n  return max(dot(normal, light.direction), 0.0) * "
            "light.intensity;\n}\n";
  // The call to bend in main is added under the same test; the two must stay alike, or a shader
  // would call a function that it does not declare.
  if (index % 3 == 0)
    source += "vec3 bend(vec3 v, float amount) {\n  return mix(v, normalize(v.zxy), clamp(amount, 0.0, 1.0));\n}\n";
  source += "void main() {\n";
  source += vertex ? "  vec4 value = block.transform * position;\n"
                   : "  vec4 value = texture(surface, varying_coordinate) * block.tint;\n";
  source += "  float light = 0.0;\n  for (int i = 0; i < " + steps + "; ++i) {\n";
  // With up to 8 steps the loop counter passes the end of the four lights, so the index wraps:
  // step 5 reads lights[1].
  source += "    light += shade" + n + "(normalize(value.xyz + float(i)), lights[i % 4]);\n";
  // shader_folder makes its vertex shaders from the even indices, so in the made set only those
  // have this early exit.
  if (index % 2 == 0) source += "    if (light > 4.0) break;\n";
  source += "  }\n";
  if (index % 3 == 0) source += "  value.xyz = bend(value.xyz, light * block.scale);\n";
  if (index % 5 == 0)
    source += "  value = vec4(sin(value.x), cos(value.y), exp2(value.z), inversesqrt(value.w + 2.0));\n";
  source +=
      vertex ? "  varying_coordinate = coordinate * light;\n  gl_Position = value;\n" : "  color = value * light;\n";
  source += "}\n";
  return source;
}

// The folder of shaders to measure: the one that QUOR_BENCH_SHADERS names, or one made here and removed at exit.
inline const std::filesystem::path& shader_folder() {
  // Writes the set when constructed and deletes it when destroyed. As a local static it is
  // constructed only if control gets past the check of the environment variable, so a named folder
  // is never removed.
  struct Made {
    Made() {
      char folder_template[] = "/tmp/essl_bench.XXXXXX";
      if (!mkdtemp(folder_template)) return;
      path = folder_template;
      for (int index = 0; index < kMadeShaders; ++index) {
        const bool vertex = index % 2 == 0;
        // The extension records the stage, which read_folder later gets back through kStages.
        std::ofstream(path / (std::to_string(index) + (vertex ? ".vert" : ".frag"))) << make_shader(index, vertex);
      }
    }
    ~Made() {
      // The path is empty when no temporary folder could be made; then there is nothing to remove.
      if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
  };
  if (const char* named = std::getenv("QUOR_BENCH_SHADERS")) {
    // Set once: a later change of the variable to another folder has no effect.
    static const std::filesystem::path folder = named;
    return folder;
  }
  static const Made made;
  return made.path;
}

// Both the filter of shader_files and the lookup of read_folder. Extensions match exactly,
// including case.
inline const std::map<std::filesystem::path, quor::ShaderKind> kStages = {
    {".vert", quor::ShaderKind::Vertex},         {".tesc", quor::ShaderKind::TessControl},
    {".tese", quor::ShaderKind::TessEvaluation}, {".geom", quor::ShaderKind::Geometry},
    {".frag", quor::ShaderKind::Fragment},       {".comp", quor::ShaderKind::Compute}};

// Subfolders are not searched, and the order is whatever the directory iteration yields.
inline std::vector<std::filesystem::path> shader_files() {
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& path : std::filesystem::directory_iterator(shader_folder()))
    if (kStages.contains(path.extension())) files.push_back(path);
  return files;
}

inline std::vector<std::pair<quor::ShaderKind, std::string>> read_folder() {
  std::vector<std::pair<quor::ShaderKind, std::string>> shaders;
  for (const std::filesystem::path& path : shader_files()) {
    std::ifstream file(path);
    // The lookup cannot miss, because shader_files kept only paths whose extension is a key.
    shaders.emplace_back(kStages.at(path.extension()), std::string(std::istreambuf_iterator<char>(file), {}));
  }
  return shaders;
}

}  // namespace bench
