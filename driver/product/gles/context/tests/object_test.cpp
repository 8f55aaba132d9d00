// How the contexts of a share group keep their records of the objects they share.

#include <gtest/gtest.h>

#include <thread>

#include "gles/context/buffer/buffer.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

struct SharedContexts {
  SharedContexts() : device(gles_test_device()) {
    first = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
    second = first ? gles_ctx_create(*device, first, {.major = 3, .egl = &kNoEgl}) : nullptr;
  }
  ~SharedContexts() {
    if (second) gles_ctx_destroy(second);
    if (first) gles_ctx_destroy(first);
  }

  // Each context's record of the texture with that name, and the object behind them.
  RefPtr<gles_object> share_texture(GLuint name) {
    gles_context_texture* record = gles_texture_lookup_or_create(*first, SamplerTarget::Texture2D, name);
    if (!record || !gles_texture_find_record(*second, name)) return nullptr;
    return record->object;
  }

  RefPtr<cctx_context> device;
  gles_context* first = nullptr;
  gles_context* second = nullptr;
};

// Names below 1024 are also found through the contexts' direct slots.
constexpr GLuint kNames[] = {5, 5000};

TEST(ObjectRecords, ADeletionElsewhereDropsARecordAtItsContextsNextLookup) {
  for (GLuint name : kNames) {
    SharedContexts contexts;
    ASSERT_TRUE(contexts.second);
    RefPtr<gles_object> object = contexts.share_texture(name);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->owners.size(), 2u) << name;
    gles_delete_textures(*contexts.second, 1, &name);
    EXPECT_EQ(object->owners.size(), 1u) << name << ": the first context has not looked since";
    EXPECT_FALSE(gles_texture_find_record(*contexts.first, name)) << name;
    EXPECT_TRUE(object->owners.empty()) << name;
  }
}

TEST(ObjectRecords, AContextsEndDropsItsRecordsOfNamedAndOfDeletedObjects) {
  for (GLuint name : kNames) {
    SharedContexts contexts;
    ASSERT_TRUE(contexts.second);
    RefPtr<gles_object> kept = contexts.share_texture(name);
    RefPtr<gles_object> deleted = contexts.share_texture(name + 1);
    ASSERT_TRUE(kept && deleted);
    GLuint doomed = name + 1;
    gles_delete_textures(*contexts.second, 1, &doomed);
    gles_ctx_destroy(std::exchange(contexts.first, nullptr));
    EXPECT_EQ(kept->owners.size(), 1u) << name;
    EXPECT_TRUE(deleted->owners.empty()) << name;
  }
}

// Each context binds, defines and deletes the same names as the other, so that a record is handed to its cache while
// its context is using it. Afterwards each object is left with a record of each context until the last deletion.
TEST(ObjectRecords, ContextsOnTwoThreadsDeleteWhatTheOtherUses) {
  static constexpr int kRounds = 200;
  static constexpr GLuint kShared[] = {7, 8, 9, 1500, 1501};
  SharedContexts contexts;
  ASSERT_TRUE(contexts.second);
  auto churn = [](gles_context& ctx) {
    for (int round = 0; round < kRounds; ++round) {
      for (GLuint name : kShared) {
        gles_bind_texture(ctx, GL_TEXTURE_2D, name);
        gles_tex_image2d(ctx, GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if ((round + name) % 3 == 0) gles_delete_textures(ctx, 1, &name);
      }
    }
  };
  {
    std::jthread other([&] { churn(*contexts.second); });
    churn(*contexts.first);
  }
  EXPECT_EQ(gles_get_error(*contexts.first), GLenum{GL_NO_ERROR});
  EXPECT_EQ(gles_get_error(*contexts.second), GLenum{GL_NO_ERROR});

  for (GLuint name : kShared) {
    RefPtr<gles_object> object = contexts.share_texture(name);
    ASSERT_TRUE(object) << name;
    gles_bind_texture(*contexts.first, GL_TEXTURE_2D, 0);
    gles_bind_texture(*contexts.second, GL_TEXTURE_2D, 0);
    EXPECT_EQ(object->owners.size(), 2u) << name;
    gles_delete_textures(*contexts.first, 1, &name);
    EXPECT_FALSE(gles_texture_find_record(*contexts.second, name)) << name;
    EXPECT_TRUE(object->owners.empty()) << name;
  }
}

// A read-back into a pack buffer catches its record up with what the other context made of the buffer since the
// record was last checked, and is refused where that no longer holds the pixels.
TEST(ObjectRecords, APackBufferThatFellBehindIsCheckedAgainWhenItCatchesUp) {
  constexpr GLuint kName = 3;
  constexpr cobj_byte_range kPixels = {16, 48};
  struct Case {
    GLsizeiptr new_size;
    bool holds_pixels;
  };
  constexpr Case kCases[] = {{128, true}, {kPixels.offset + kPixels.size, true}, {32, false}, {0, false}};
  for (const Case& row : kCases) {
    SharedContexts contexts;
    ASSERT_TRUE(contexts.second);
    gles_bind_buffer(*contexts.first, GL_PIXEL_PACK_BUFFER, kName);
    gles_buffer_data(*contexts.first, GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    RefPtr<gles_buffer_record> record(gles_buffer_lookup(*contexts.first, kName, BufferLookup::Existing));
    ASSERT_TRUE(record);
    gles_bind_buffer(*contexts.second, GL_PIXEL_PACK_BUFFER, kName);
    gles_buffer_data(*contexts.second, GL_PIXEL_PACK_BUFFER, row.new_size, nullptr, GL_STREAM_READ);
    ASSERT_TRUE(record->is_stale());

    std::unique_lock<cutils_mutex> lock;
    Result result = gles_pack_buffer_begin_write(*record, kPixels, lock);
    EXPECT_EQ(record->size, static_cast<uint64_t>(row.new_size)) << row.new_size;
    EXPECT_EQ(result == Result::Ok, row.holds_pixels) << row.new_size;
    EXPECT_EQ(lock.owns_lock(), row.holds_pixels) << row.new_size;
    if (lock) lock.unlock();
    GLenum expected = row.holds_pixels ? GL_NO_ERROR : GL_INVALID_OPERATION;
    EXPECT_EQ(gles_get_error(*contexts.first), expected) << row.new_size;
  }
}

// A namespace's maps live on a heap of its own, whose tables outgrow its regions: many names are generated, and those
// deleted come back first.
TEST(ObjectNames, ManyNamesComeAndGoOnTheNamespacesHeap) {
  SharedContexts contexts;
  ASSERT_TRUE(contexts.first);
  constexpr GLsizei kCount = 20'000;
  constexpr GLsizei kDeleted = 3;
  std::vector<GLuint> names(kCount);
  gles_gen_textures(*contexts.first, kCount, names.data());
  EXPECT_EQ(names.back(), GLuint{kCount});
  gles_delete_textures(*contexts.first, kDeleted, names.data());
  std::vector<GLuint> again(kDeleted + 1);
  gles_gen_textures(*contexts.first, kDeleted + 1, again.data());
  EXPECT_EQ(again, (std::vector<GLuint>{1, 2, 3, kCount + 1}));
  EXPECT_EQ(contexts.first->error.code, GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace quor
