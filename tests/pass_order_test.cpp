// Random work on several framebuffers, whose passes the driver defers, merges and reorders, against a model that does
// everything at once.
#include <random>

#include "tests/render_target.h"

namespace quor::test {
namespace {

// Runs random GL work on four framebuffers and applies the same effect at once to plain arrays in
// each Target, so any work done late or in a wrong order shows up as a difference in colour.
// RandomWork::step picks a target and one kind of work; masked chooses the area and write masks,
// which clear, draw and draw_texture then share between the GL calls and the model. Only colours
// are read back by check; depths and stencils show themselves through which pixels later tested
// draws let pass. The seed fixes the whole sequence, so the seed and step named in a failure lead
// back to the same work.
constexpr int kEdge = 48, kTextureCount = 3;

struct Rectangle {
  int x, y, width, height;
};

// A colour texture, and a framebuffer for it with a depth and stencil buffer of its own.
struct Target {
  // The texture member is declared first, so it exists before the new framebuffer is bound, and
  // the attachments below go to that framebuffer. A multisampled target still owns a texture but
  // renders to a renderbuffer with 4 samples; its depth and stencil buffer needs the same sample
  // count for the framebuffer to be complete.
  Target(bool multisampled) : texture(make_texture(GL_RGBA8, kEdge)), framebuffer(bind_new_framebuffer()) {
    if (multisampled)
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kEdge, 4);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    attach_renderbuffer(GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8, kEdge, multisampled ? 4 : 0);
    // Brings the buffers to what the arrays below start with: colour 0, depth 1, stencil 0. It
    // relies on the clear values that RandomWork sets before it builds a target.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  GLuint texture, framebuffer;
  std::vector<uint32_t> colors = std::vector<uint32_t>(kEdge * kEdge);
  std::vector<float> depths = std::vector<float>(kEdge * kEdge, 1);
  std::vector<uint8_t> stencils = std::vector<uint8_t>(kEdge * kEdge);
};

class RandomWork {
 public:
  // The clear values must come first, because each Target clears itself on construction. The loop
  // makes three textured targets and then one multisampled one, and is_multisampled depends on
  // that one being last.
  explicit RandomWork(unsigned seed) : random_(seed) {
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1);
    glClearStencil(0);
    for (int i = 0; i <= kTextureCount; ++i) targets_.emplace_back(i == kTextureCount);
  }

  void step() {
    // Two times in three the target stays, so that several pieces of work in a row can land in one
    // framebuffer.
    if (chance(3)) target_ = &targets_[below(targets_.size())];
    if (!target_) target_ = &targets_[0];
    // Blits and checks of an earlier step may have left another framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, target_->framebuffer);
    switch (below(12)) {
      case 0:
      case 1: return masked([&] { clear(); });
      case 2:
      case 3:
      case 4: return masked([&] { draw(); });
      case 5: return masked([&] { draw_texture(); });
      case 6: return upload();
      case 7: return blit();
      case 8: return copy_to_texture();
      case 9: return chance(2) ? glFlush() : invalidate_and_clear();
      // Values 10 and 11 come here, so about one step in 18 reads pixels back (2/12 times 1/3) and
      // long runs of work go by unobserved.
      default:
        if (chance(3)) check(*target_);
    }
  }

  void check_all() {
    for (Target& target : targets_) check(target);
  }

 private:
  int below(int count) { return random_() % count; }
  bool chance(int one_in) { return below(one_in) == 0; }
  bool is_multisampled(const Target& target) const { return &target == &targets_.back(); }
  Target& texture_target() { return targets_[below(kTextureCount)]; }

  // Half the areas are the whole target. The others are never empty and never leave it: x = 40
  // allows widths from 1 to 8.
  Rectangle rectangle() {
    if (chance(2)) return {0, 0, kEdge, kEdge};
    int x = below(kEdge), y = below(kEdge);
    return {x, y, 1 + below(kEdge - x), 1 + below(kEdge - y)};
  }
  template <typename Visit>
  static void for_each_pixel(Rectangle area, Visit visit) {
    // Visits array indices row by row. For the area {2, 1, 3, 2}, i = 4 gives row 1 + 4 / 3 = 2
    // and column 2 + 4 % 3 = 3, so index 99.
    for (int i = 0; i < area.width * area.height; ++i)
      visit((area.y + i / area.width) * kEdge + area.x + i % area.width);
  }
  static Floats floats_of(uint32_t color) {
    return {(color & 255) / 255.0f, (color >> 8 & 255) / 255.0f, (color >> 16 & 255) / 255.0f, (color >> 24) / 255.0f};
  }

  // Keeps the chosen area and masks in members, so that the work can apply them to the model too.
  // The masks are opened again afterwards, since a closed depth mask would also stop the clear in
  // invalidate_and_clear.
  template <typename Work>
  void masked(Work work) {
    area_ = rectangle();
    // One bit at the bottom of each channel's byte. 0x01000001 lets red and alpha through, and
    // write_color multiplies it by 0xff to get the bit mask 0xff0000ff.
    color_mask_ = chance(4) ? random_() & 0x01010101 : 0x01010101;
    stencil_mask_ = chance(4) ? below(4) : 0xff;
    writes_depth_ = !chance(4);
    glColorMask(color_mask_ & 1, color_mask_ >> 8 & 1, color_mask_ >> 16 & 1, color_mask_ >> 24);
    glStencilMask(stencil_mask_);
    glDepthMask(writes_depth_);
    within(area_.x, area_.y, area_.width, area_.height, work);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xff);
    glDepthMask(GL_TRUE);
  }
  void write_color(int at, uint32_t color) {
    // Flips just the bits that differ and are in the mask, so the masked-off channels keep their
    // old value.
    target_->colors[at] ^= (target_->colors[at] ^ color) & color_mask_ * 0xff;
  }
  void write_stencil(int at, uint8_t stencil) {
    target_->stencils[at] ^= (target_->stencils[at] ^ stencil) & stencil_mask_;
  }

  void clear() {
    const bool colors = chance(2), depths = chance(2), stencils = chance(2);
    // Few colours, so that a target is often cleared to what it holds.
    const uint32_t color = below(2) * 0x80402010, stencil = below(4);
    // Either 1 or 0.75. Draws use eighths, so a draw can meet exactly the depth that was cleared.
    const float depth = 1 - below(2) / 4.0f;
    std::apply(glClearColor, floats_of(color));
    glClearDepthf(depth);
    glClearStencil(stencil);
    // A false flag turns its bit into 0; with all three false the clear does nothing, in GL as in
    // the model.
    glClear(colors * GL_COLOR_BUFFER_BIT | depths * GL_DEPTH_BUFFER_BIT | stencils * GL_STENCIL_BUFFER_BIT);
    for_each_pixel(area_, [&](int at) {
      if (colors) write_color(at, color);
      if (depths && writes_depth_) target_->depths[at] = depth;
      if (stencils) write_stencil(at, stencil);
    });
  }

  void draw() {
    const bool tests_depth = chance(2), tests_stencil = chance(2);
    const uint32_t color = random_(), reference = below(4);
    const float depth = below(9) / 8.0f;
    if (tests_depth) glEnable(GL_DEPTH_TEST);
    if (tests_stencil) glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_NOTEQUAL, reference, 0xff);
    // The stencil is replaced only where both tests pass. A pixel marked with a reference then
    // refuses later stencil-tested draws with the same reference.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    paint_(floats_of(color), depth);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    for_each_pixel(area_, [&](int at) {
      // An equal depth fails, as under GL_LESS.
      if ((tests_stencil && target_->stencils[at] == reference) || (tests_depth && depth >= target_->depths[at]))
        return;
      write_color(at, color);
      // GL writes neither depth nor stencil while the matching test is disabled, so an untested
      // draw changes colour alone.
      if (tests_depth && writes_depth_) target_->depths[at] = depth;
      if (tests_stencil) write_stencil(at, reference);
    });
  }

  void draw_texture() {
    Target& source = texture_target();
    // Sampling a texture that is attached to the bound framebuffer would be a feedback loop with
    // undefined results.
    if (&source == target_) return;
    glBindTexture(GL_TEXTURE_2D, source.texture);
    glUseProgram(show_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    for_each_pixel(area_, [&](int at) { write_color(at, source.colors[at]); });
  }

  void upload() {
    Target& destination = texture_target();
    const Rectangle area = rectangle();
    const uint32_t color = random_();
    glBindTexture(GL_TEXTURE_2D, destination.texture);
    // The buffer always holds a full target's pixels, enough for any area, and as they are all one
    // colour it doesn't matter how rows are laid out. Framebuffer masks play no part in an upload.
    glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    std::vector(kEdge * kEdge, color).data());
    for_each_pixel(area, [&](int at) { destination.colors[at] = color; });
  }

  void blit_to(Target& destination, const Target& source, Rectangle area, bool with_depth_stencil) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer);
    const int x1 = area.x + area.width, y1 = area.y + area.height;
    // Both rectangles are the same, as resolving a multisampled source requires, and depth or
    // stencil can only be blitted with GL_NEAREST.
    glBlitFramebuffer(area.x, area.y, x1, y1, area.x, area.y, x1, y1,
                      GL_COLOR_BUFFER_BIT | with_depth_stencil * (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT),
                      GL_NEAREST);
    for_each_pixel(area, [&](int at) {
      destination.colors[at] = source.colors[at];
      if (with_depth_stencil)
        std::tie(destination.depths[at], destination.stencils[at]) = std::tie(source.depths[at], source.stencils[at]);
    });
  }

  void blit() {
    Target& destination = texture_target();
    const Rectangle area = rectangle();
    if (&destination != target_) blit_to(destination, *target_, area, chance(2));
  }

  void copy_to_texture() {
    Target& destination = texture_target();
    // Copying from a multisampled framebuffer to a texture is an error in GL.
    if (&destination == target_ || is_multisampled(*target_)) return;
    const Rectangle area = rectangle();
    glBindTexture(GL_TEXTURE_2D, destination.texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.x, area.y, area.width, area.height);
    for_each_pixel(area, [&](int at) { destination.colors[at] = target_->colors[at]; });
  }

  // Invalidation leaves the depths undefined until the full clear makes them known again, so the
  // model goes straight to 1. The stencils share the buffer but are not invalidated and must
  // survive. The optional flush lets the two calls be submitted apart or together.
  void invalidate_and_clear() {
    const GLenum attachment = GL_DEPTH_ATTACHMENT;
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &attachment);
    if (chance(2)) glFlush();
    glClearDepthf(1);
    glClear(GL_DEPTH_BUFFER_BIT);
    std::ranges::fill(target_->depths, 1);
  }

  void check(Target& target) {
    // Multisampled pixels can't be read directly, so they are resolved into targets_[0], whose
    // model changes with it. check_all reaches this target last, when targets_[0] has already been
    // compared.
    if (is_multisampled(target)) blit_to(targets_[0], target, {0, 0, kEdge, kEdge}, false);
    glBindFramebuffer(GL_FRAMEBUFFER, (is_multisampled(target) ? targets_[0] : target).framebuffer);
    EXPECT_TRUE(read_pixels(kEdge, kEdge) == target.colors) << "target " << &target - targets_.data();
  }

  std::mt19937 random_;
  Painter paint_;
  GLuint show_ = use_fragment_shader(
      "uniform sampler2D image; in vec2 place; out vec4 color; void main() { color = texture(image, place); }");
  std::vector<Target> targets_;
  Target* target_ = nullptr;
  Rectangle area_{};
  uint32_t color_mask_ = 0, stencil_mask_ = 0;
  bool writes_depth_ = true;
};

using PassOrderTest = GlTest;

TEST_F(PassOrderTest, DeferredWorkLooksAsIfItWasDoneAtOnce) {
  glViewport(0, 0, kEdge, kEdge);
  for (unsigned seed = 0; seed < 8 && !HasFailure(); ++seed) {
    RandomWork work(seed);
    for (unsigned step = 0; step < 200 && !HasFailure(); ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      work.step();
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    work.check_all();
  }
}

}  // namespace
}  // namespace quor::test
