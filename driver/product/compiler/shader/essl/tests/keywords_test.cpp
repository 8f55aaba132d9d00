#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

enum class Word { Identifier, Keyword, Reserved };

struct WordCase {
  const char* header;  // The version and extension directives.
  const char* word;
  Word expected;
};

// Declares a variable of the word's name: an identifier is accepted, a keyword is a syntax error, and a reserved
// word has its own message.
void PrintTo(const WordCase& row, std::ostream* out) { *out << row.header << " / " << row.word; }

class KeywordStates : public testing::TestWithParam<WordCase> {};

TEST_P(KeywordStates, FollowTheVersionAndTheExtensionsInForce) {
  const WordCase& row = GetParam();
  std::string source = std::string(row.header) + "\nprecision mediump float;\nint " + row.word + ";\nvoid main() {}\n";
  CheckedShader shader(ShaderKind::Fragment, source);
  std::string error = shader.first_error();
  switch (row.expected) {
    case Word::Identifier: EXPECT_NE(shader.unit(), nullptr) << shader.log(); break;
    case Word::Keyword:
      EXPECT_EQ(shader.unit(), nullptr);
      EXPECT_EQ(error.find("is reserved"), std::string::npos) << error;
      break;
    case Word::Reserved:
      EXPECT_NE(error.find("Keyword '" + std::string(row.word) + "' is reserved"), std::string::npos) << error;
      break;
  }
}

constexpr const char* k300 = "#version 300 es";
constexpr const char* k310 = "#version 310 es";
constexpr const char* k320 = "#version 320 es";

INSTANTIATE_TEST_SUITE_P(
    Essl, KeywordStates,
    testing::Values(
        WordCase{"", "layout", Word::Identifier}, WordCase{"", "uint", Word::Identifier},
        WordCase{"", "switch", Word::Reserved}, WordCase{"", "flat", Word::Reserved},
        WordCase{"", "packed", Word::Reserved}, WordCase{"", "volatile", Word::Reserved},
        WordCase{k300, "layout", Word::Keyword}, WordCase{k300, "packed", Word::Identifier},
        WordCase{k300, "varying", Word::Reserved}, WordCase{k300, "buffer", Word::Identifier},
        WordCase{k300, "volatile", Word::Reserved}, WordCase{k310, "buffer", Word::Keyword},
        WordCase{k310, "volatile", Word::Keyword}, WordCase{k310, "precise", Word::Reserved},
        WordCase{k320, "precise", Word::Keyword},
        // The words of a pair stay keywords while either member is in force.
        WordCase{"#version 310 es\n#extension GL_EXT_texture_buffer : enable\n"
                 "#extension GL_OES_texture_buffer : disable",
                 "samplerBuffer", Word::Keyword},
        WordCase{"#version 310 es\n#extension GL_OES_texture_buffer : enable\n"
                 "#extension GL_OES_texture_buffer : disable",
                 "samplerBuffer", Word::Reserved},
        WordCase{"#version 310 es\n#extension all : warn\n#extension all : disable", "samplerBuffer", Word::Reserved},
        // Disabling an extension that is a part of the version leaves its words keywords.
        WordCase{"#version 320 es\n#extension GL_EXT_texture_buffer : disable", "samplerBuffer", Word::Keyword},
        // The older image-external extension is dropped when both are named; the newer one keeps the
        // external sampler a keyword whichever came first.
        WordCase{"#version 300 es\n#extension GL_OES_EGL_image_external_essl3 : enable\n"
                 "#extension GL_OES_EGL_image_external : enable",
                 "samplerExternalOES", Word::Keyword},
        WordCase{"#version 300 es\n#extension GL_OES_EGL_image_external : enable\n"
                 "#extension GL_OES_EGL_image_external_essl3 : enable",
                 "samplerExternalOES", Word::Keyword},
        WordCase{k300, "samplerExternalOES", Word::Identifier}));

}  // namespace
}  // namespace quor::essl
