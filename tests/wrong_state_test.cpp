// Calls that are wrong for the state they meet, or for the kind of object that they name, and EGL's calls on
// handles that are no objects of theirs: each gives the error that the standards give.

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

// Stands for a name that no test has generated. It is far above the small numbers that a few glGen
// and glCreate calls are expected to hand out, and it also serves, cast to a pointer, as a sync
// handle that does not exist.
constexpr GLuint kNoSuchName = 0x7FFFFF;
// Where the rows' queries write, when they write at all.
GLint answer[3];

// One row of a table: a label for the failure message, the error that the call must leave, and the
// call. A plain function pointer takes only lambdas that capture nothing, so the tests keep the
// names that their rows use in static variables. A row with GL_NO_ERROR is a call that must
// succeed, often because it sets up the state for the rows after it.
struct Case {
  const char* what;
  GLenum error;
  void (*call)();
};

// Runs the rows in order in the one current context, so a row meets whatever state the earlier
// rows left. A row that changes a binding for its own use has to put it back if later rows depend
// on it.
void expect_errors(std::span<const Case> cases) {
  for (const Case& row : cases) {
    row.call();
    // The first glGetError fetches the row's error and clears it. An error still pending from the
    // setup would be read here too and be blamed on the first row.
    EXPECT_EQ(glGetError(), row.error) << row.what;
    // The second read must find nothing, so a row cannot leave an error behind for the next one to
    // report.
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << row.what;
  }
}

class WrongStateTest : public GlTest {};

// Maps one buffer for writing and one for reading, then tries the calls that would read or write
// their stores from the GL side. Everything else that the calls need is valid, so that the mapping
// is what makes them fail.
TEST_F(WrongStateTest, AMappedBufferRefusesWhatWouldTouchItsStore) {
  const std::vector<float> corners = {0, 0, 1, 0, 0, 1};
  make_buffer(GL_ARRAY_BUFFER, corners);
  // Attribute 0 reads the buffer that is about to be mapped, which is what makes the later draw
  // touch a mapped store.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  use_program({{GL_VERTEX_SHADER, "in vec4 position; void main() { gl_Position = position; }"}, kWhiteFragmentShader});
  // One unmapped buffer sits at both copy targets, so each of the two copy rows has exactly one
  // mapped side: the source in the first, the destination in the second.
  glBindBuffer(GL_COPY_READ_BUFFER, make_buffer(GL_COPY_WRITE_BUFFER, corners));
  // The same buffer is bound for packing and unpacking, so that a single map stands in the way of
  // both the pixel read and the texture upload.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, make_buffer(GL_PIXEL_PACK_BUFFER, std::vector<uint32_t>(kSize * kSize)));
  // Four of the buffer's 24 bytes are mapped, yet the whole buffer is off limits to the GL. The
  // map omits GL_MAP_FLUSH_EXPLICIT_BIT, and the last row depends on that.
  ASSERT_TRUE(glMapBufferRange(GL_ARRAY_BUFFER, 0, sizeof(float), GL_MAP_WRITE_BIT));
  ASSERT_TRUE(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 4, GL_MAP_READ_BIT));
  bind_new_texture(GL_TEXTURE_2D);
  // The sub-data row passes a size of zero and is still refused: the state of the buffer counts,
  // not the number of bytes. The null pointers in the read and image rows are offsets into the
  // bound pixel buffers, not client memory.
  const Case cases[] = {
      {"a second map", GL_INVALID_OPERATION, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT); }},
      {"a sub-data update", GL_INVALID_OPERATION, [] { glBufferSubData(GL_ARRAY_BUFFER, 0, 0, nullptr); }},
      {"a draw that reads it", GL_INVALID_OPERATION, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      {"a copy from it", GL_INVALID_OPERATION,
       [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, 4); }},
      {"a copy into it", GL_INVALID_OPERATION,
       [] { glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, 0, 4); }},
      {"a read into it", GL_INVALID_OPERATION, [] { glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"an image from it", GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"an explicit flush of a map without the bit", GL_INVALID_OPERATION,
       [] { glFlushMappedBufferRange(GL_ARRAY_BUFFER, 0, 4); }},
  };
  expect_errors(cases);
  // A true result shows that the mapping outlived all the refused calls, the second map among
  // them. Once it is gone, the same call becomes the error that the next table expects.
  EXPECT_TRUE(glUnmapBuffer(GL_ARRAY_BUFFER));
  EXPECT_TRUE(glUnmapBuffer(GL_PIXEL_PACK_BUFFER));
  expect_errors(
      std::array{Case{"unmapping what is not mapped", GL_INVALID_OPERATION, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }}});
}

// Follows one transform feedback object from active through paused to ended, and checks at each
// stage which changes to the program, the buffers and the object are refused. Pausing frees the
// context to draw and to switch programs or objects, but what the paused object captures with
// stays locked until it ends.
TEST_F(WrongStateTest, ActiveTransformFeedbackRefusesChangesToWhatItCaptures) {
  const GLuint program = use_program(
      {{GL_VERTEX_SHADER, "out float value; void main() { value = 1.0; }"}, {GL_FRAGMENT_SHADER, "void main() {}"}},
      {"value"});
  // Static because the rows' lambdas capture nothing. They are filled in anew on each run of the
  // test.
  static GLuint captured_program, other_program, feedback;
  static GLenum binary_format;
  static std::vector<char> binary;
  captured_program = program;
  GLint binary_length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &binary_length);
  binary.resize(binary_length);
  // The binary is saved before capture begins, so the later glProgramBinary rows offer a matching
  // format and real data, and only the active feedback stands in their way.
  glGetProgramBinary(program, binary_length, nullptr, &binary_format, binary.data());
  other_program = compile_program({kCoveringVertexShader, kWhiteFragmentShader});
  // The other program has to be linked: using an unlinked one gives the same GL_INVALID_OPERATION,
  // and the row that switches to it while paused must succeed.
  glLinkProgram(other_program);
  glGenTransformFeedbacks(1, &feedback);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<float>(16));
  // Capture cannot begin without a buffer at each binding point that the program writes. The
  // program has one varying, so binding 0 is enough, and the binding belongs to the feedback
  // object bound above.
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_POINTS);
  // Confirms that capture did begin. Otherwise many rows would see GL_INVALID_OPERATION for a
  // quite different reason.
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // Capture began with GL_POINTS, so drawing triangles does not match it. None of these rows may
  // succeed, since each one depends on the object still being bound and active, with the same
  // program and buffer.
  const Case cases[] = {
      {"beginning again", GL_INVALID_OPERATION, [] { glBeginTransformFeedback(GL_POINTS); }},
      {"resuming what is not paused", GL_INVALID_OPERATION, [] { glResumeTransformFeedback(); }},
      {"another program", GL_INVALID_OPERATION, [] { glUseProgram(other_program); }},
      {"no program", GL_INVALID_OPERATION, [] { glUseProgram(0); }},
      {"linking the program", GL_INVALID_OPERATION, [] { glLinkProgram(captured_program); }},
      {"loading the program", GL_INVALID_OPERATION,
       [] { glProgramBinary(captured_program, binary_format, binary.data(), binary.size()); }},
      {"another buffer", GL_INVALID_OPERATION, [] { glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0); }},
      {"another object", GL_INVALID_OPERATION, [] { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0); }},
      {"another primitive", GL_INVALID_OPERATION, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      {"deleting the object", GL_INVALID_OPERATION, [] { glDeleteTransformFeedbacks(1, &feedback); }},
  };
  expect_errors(cases);
  glPauseTransformFeedback();
  // The order matters here. The first rows run with the paused object still bound; then one row
  // switches the program and another binds object zero, both legally. From there on the buffer
  // binding and the resume act on object zero, which is not active, while linking the captured
  // program and deleting the paused object must still fail although neither is current any more.
  expect_errors(std::array{
      Case{"pausing twice", GL_INVALID_OPERATION, [] { glPauseTransformFeedback(); }},
      Case{"another primitive while paused", GL_NO_ERROR, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      Case{"linking the program while paused", GL_INVALID_OPERATION, [] { glLinkProgram(captured_program); }},
      Case{"loading the program while paused", GL_INVALID_OPERATION,
           [] { glProgramBinary(captured_program, binary_format, binary.data(), binary.size()); }},
      Case{"another buffer while paused", GL_INVALID_OPERATION,
           [] { glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0); }},
      Case{"deleting the object while paused", GL_INVALID_OPERATION, [] { glDeleteTransformFeedbacks(1, &feedback); }},
      Case{"another program while paused", GL_NO_ERROR, [] { glUseProgram(other_program); }},
      Case{"another object while paused", GL_NO_ERROR, [] { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0); }},
      Case{"a binding of the other object", GL_NO_ERROR, [] { glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0); }},
      Case{"linking the program that the unbound object captures", GL_INVALID_OPERATION,
           [] { glLinkProgram(captured_program); }},
      Case{"deleting the unbound object that is paused", GL_INVALID_OPERATION,
           [] { glDeleteTransformFeedbacks(1, &feedback); }},
      Case{"resuming the other object", GL_INVALID_OPERATION, [] { glResumeTransformFeedback(); }}});
  // Ending acts on the bound object, so the paused one has to be bound again first. Capture may
  // end while it is paused, with no need to resume.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
  glEndTransformFeedback();
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  // Object zero is bound at this point and has no capture running, so neither ending nor pausing
  // has anything to act on.
  expect_errors(
      std::array{Case{"ending twice", GL_INVALID_OPERATION, [] { glEndTransformFeedback(); }},
                 Case{"pausing what is not active", GL_INVALID_OPERATION, [] { glPauseTransformFeedback(); }}});
  // Deletion is legal now that capture has ended; the same call was refused three times above.
  glDeleteTransformFeedbacks(1, &feedback);
  glDeleteProgram(other_program);
  glDeleteBuffers(1, &buffer);
}

// Asks one parameter of a program. If the query fails, the result is the initial zero and the
// error stays pending for whoever reads it next.
GLint limit_of(GLuint program, GLenum pname) {
  GLint value = 0;
  glGetProgramiv(program, pname, &value);
  return value;
}

// Values out of their range, each with the error that GLES gives it.
TEST_F(WrongStateTest, ValuesOutOfTheirRange) {
  // Static so that the lambdas in the table can name them without a capture.
  static GLuint buffer, sampler, renderbuffer;
  // 16 floats make 64 bytes. The rows that go past the end use offset 60 with 8 bytes, which would
  // end at 68.
  buffer = make_buffer(GL_ARRAY_BUFFER, std::vector<float>(16));
  // The same buffer is now at GL_ARRAY_BUFFER and GL_COPY_READ_BUFFER, which the overlap row
  // needs: it copies bytes 0 to 7 onto bytes 4 to 11, so bytes 4 to 7 are in both ranges. This
  // test binds nothing to GL_COPY_WRITE_BUFFER, and the row that copies from no buffer counts on
  // that.
  glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  // The texture starts without any image, so the row that updates level 1 finds none there. Its
  // own storage calls must all fail, or it would become immutable and change the errors of the
  // rows after them.
  bind_new_texture(GL_TEXTURE_2D);
  glGenSamplers(1, &sampler);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // A limit that counts things, such as binding points or units, is itself the first bad index; a
  // limit that is the largest legal value, such as a size or a stride, needs one more. The storage
  // buffer row uses offset 4 and so expects the driver to demand a coarser alignment than that.
  // The row with three levels of storage asks too much of a 2 by 2 image, which has two: 2 by 2
  // and 1 by 1.
  const Case cases[] = {
      {"a clear of no buffer bit", GL_INVALID_VALUE, [] { glClear(0x00000200); }},
      {"a sub-data update past the end", GL_INVALID_VALUE,
       [] { glBufferSubData(GL_ARRAY_BUFFER, 60, 8, std::array<char, 8>{}.data()); }},
      {"a negative sub-data offset", GL_INVALID_VALUE, [] { glBufferSubData(GL_ARRAY_BUFFER, -1, 1, "x"); }},
      {"a copy within one buffer that overlaps", GL_INVALID_VALUE,
       [] { glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, 4, 8); }},
      {"a copy past the end", GL_INVALID_VALUE,
       [] { glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 60, 0, 8); }},
      {"a copy from no buffer", GL_INVALID_OPERATION,
       [] { glCopyBufferSubData(GL_COPY_WRITE_BUFFER, GL_ARRAY_BUFFER, 0, 0, 4); }},
      {"a map past the end", GL_INVALID_VALUE, [] { glMapBufferRange(GL_ARRAY_BUFFER, 60, 8, GL_MAP_READ_BIT); }},
      {"a map of no access", GL_INVALID_OPERATION, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, 0); }},
      {"a read map that invalidates", GL_INVALID_OPERATION,
       [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_RANGE_BIT); }},
      {"a map of an unknown bit", GL_INVALID_VALUE, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, 0x1000); }},
      {"an unsynchronized read map", GL_INVALID_OPERATION,
       [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_UNSYNCHRONIZED_BIT); }},
      {"an explicit flush of a read map", GL_INVALID_OPERATION,
       [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_FLUSH_EXPLICIT_BIT); }},
      {"a flush past the mapped range", GL_INVALID_VALUE,
       [] {
         // Maps bytes 0 to 7 with a legal set of flags, so that the flush is the only faulty call
         // of the three.
         glMapBufferRange(GL_ARRAY_BUFFER, 0, 8, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT);
         // The flush offset counts from the start of the mapping: 4 plus 8 is 12, past the 8
         // mapped bytes.
         glFlushMappedBufferRange(GL_ARRAY_BUFFER, 4, 8);
         // Without this the buffer would stay mapped, and later rows that touch it could fail for
         // that reason instead.
         glUnmapBuffer(GL_ARRAY_BUFFER);
       }},
      {"an invalidation of a negative width", GL_INVALID_VALUE,
       [] {
         // GL_COLOR is the name that the default framebuffer takes, so the attachment is valid and
         // only the width of -1 is wrong.
         const GLenum attachments[] = {GL_COLOR};
         glInvalidateSubFramebuffer(GL_FRAMEBUFFER, 1, attachments, 0, 0, -1, 1);
       }},
      {"a uniform range out of alignment", GL_INVALID_VALUE,
       [] { glBindBufferRange(GL_UNIFORM_BUFFER, 0, buffer, 1, 4); }},
      {"a feedback range out of alignment", GL_INVALID_VALUE,
       [] { glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, 2, 4); }},
      {"an empty range", GL_INVALID_VALUE, [] { glBindBufferRange(GL_UNIFORM_BUFFER, 0, buffer, 0, 0); }},
      {"a storage range out of alignment", GL_INVALID_VALUE,
       [] { glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, buffer, 4, 4); }},
      {"a counter range out of alignment", GL_INVALID_VALUE,
       [] { glBindBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, buffer, 2, 4); }},
      {"a storage binding past the last", GL_INVALID_VALUE,
       [] { glBindBufferBase(GL_SHADER_STORAGE_BUFFER, limit(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS), buffer); }},
      {"a counter binding past the last", GL_INVALID_VALUE,
       [] { glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, limit(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS), buffer); }},
      {"a uniform binding past the last", GL_INVALID_VALUE,
       [] { glBindBufferBase(GL_UNIFORM_BUFFER, limit(GL_MAX_UNIFORM_BUFFER_BINDINGS), buffer); }},
      {"a feedback binding past the last", GL_INVALID_VALUE,
       [] {
         // The limit is the number of separate binding points, so the index equal to it is the
         // first that does not exist.
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, limit(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS), buffer);
       }},
      {"a colour clear of a draw buffer past the last", GL_INVALID_VALUE,
       [] { glClearBufferfv(GL_COLOR, limit(GL_MAX_DRAW_BUFFERS), std::array<float, 4>{}.data()); }},
      {"a depth clear of draw buffer 1", GL_INVALID_VALUE,
       [] { glClearBufferfv(GL_DEPTH, 1, std::array<float, 4>{}.data()); }},
      {"a depth clear of integers", GL_INVALID_ENUM, [] { glClearBufferiv(GL_DEPTH, 0, std::array<int, 4>{}.data()); }},
      {"a stencil clear of floats", GL_INVALID_ENUM,
       [] { glClearBufferfv(GL_STENCIL, 0, std::array<float, 4>{}.data()); }},
      {"a depth clear of unsigned integers", GL_INVALID_ENUM,
       [] { glClearBufferuiv(GL_DEPTH, 0, std::array<GLuint, 4>{}.data()); }},
      {"a colour clear of depth and stencil", GL_INVALID_ENUM, [] { glClearBufferfi(GL_COLOR, 0, 1, 0); }},
      {"a pack alignment of three", GL_INVALID_VALUE, [] { glPixelStorei(GL_PACK_ALIGNMENT, 3); }},
      {"a negative row length", GL_INVALID_VALUE, [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, -1); }},
      {"a negative number of skipped images", GL_INVALID_VALUE, [] { glPixelStorei(GL_UNPACK_SKIP_IMAGES, -1); }},
      {"more patch vertices than any", GL_INVALID_VALUE,
       [] { glPatchParameteri(GL_PATCH_VERTICES, limit(GL_MAX_PATCH_VERTICES) + 1); }},
      {"a negative stencil reference is no error", GL_NO_ERROR, [] { glStencilFunc(GL_ALWAYS, -1, 0xFF); }},
      {"a line width of zero", GL_INVALID_VALUE, [] { glLineWidth(0); }},
      {"a viewport of negative width", GL_INVALID_VALUE, [] { glViewport(0, 0, -1, 1); }},
      {"a scissor of negative height", GL_INVALID_VALUE, [] { glScissor(0, 0, 1, -1); }},
      {"an attribute past the last", GL_INVALID_VALUE, [] { glVertexAttrib1f(limit(GL_MAX_VERTEX_ATTRIBS), 0); }},
      {"enabling an attribute past the last", GL_INVALID_VALUE,
       [] { glEnableVertexAttribArray(limit(GL_MAX_VERTEX_ATTRIBS)); }},
      {"an attribute of five components", GL_INVALID_VALUE,
       [] { glVertexAttribPointer(0, 5, GL_FLOAT, GL_FALSE, 0, nullptr); }},
      {"a packed attribute of three components", GL_INVALID_OPERATION,
       [] { glVertexAttribPointer(0, 3, GL_INT_2_10_10_10_REV, GL_FALSE, 0, nullptr); }},
      {"an integer attribute of floats", GL_INVALID_ENUM, [] { glVertexAttribIPointer(0, 4, GL_FLOAT, 0, nullptr); }},
      {"a stride past the limit", GL_INVALID_VALUE,
       [] { glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, limit(GL_MAX_VERTEX_ATTRIB_STRIDE) + 1, nullptr); }},
      {"an element range that ends before it starts", GL_INVALID_VALUE,
       [] { glDrawRangeElements(GL_POINTS, 1, 0, 0, GL_UNSIGNED_BYTE, nullptr); }},
      {"a texture unit past the last", GL_INVALID_ENUM,
       [] { glActiveTexture(GL_TEXTURE0 + limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)); }},
      {"a sampler unit past the last", GL_INVALID_VALUE,
       [] { glBindSampler(limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), sampler); }},
      {"a level past the largest", GL_INVALID_VALUE,
       [] { glTexImage2D(GL_TEXTURE_2D, 20, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"a border", GL_INVALID_VALUE,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"a width past the largest", GL_INVALID_VALUE,
       [] {
         // Only the width breaks the limit; the height of 1 is legal, and the null pointer would
         // merely leave the contents undefined.
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, limit(GL_MAX_TEXTURE_SIZE) + 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      nullptr);
       }},
      {"a cube face that is not square", GL_INVALID_VALUE,
       [] { glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"a format and type that do not go together", GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr); }},
      {"a sized format and a type that do not go together", GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr); }},
      {"a sub-image of no image", GL_INVALID_OPERATION,
       [] { glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"storage of no levels", GL_INVALID_VALUE, [] { glTexStorage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1); }},
      {"storage of more levels than the size has", GL_INVALID_OPERATION,
       [] { glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 2, 2); }},
      {"storage of an unsized format", GL_INVALID_ENUM, [] { glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA, 1, 1); }},
      {"a negative base level", GL_INVALID_VALUE, [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, -1); }},
      {"a negative maximum level", GL_INVALID_VALUE, [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, -1); }},
      {"a wrap mode of no name", GL_INVALID_ENUM, [] { glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_NEAREST); }},
      {"a filter that is a wrap mode", GL_INVALID_ENUM,
       [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST_MIPMAP_NEAREST); }},
      {"a texture parameter of a sampler", GL_INVALID_ENUM,
       [] { glSamplerParameteri(sampler, GL_TEXTURE_BASE_LEVEL, 0); }},
      {"a renderbuffer past the largest", GL_INVALID_VALUE,
       [] { glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, limit(GL_MAX_RENDERBUFFER_SIZE) + 1, 1); }},
      {"a renderbuffer of a format that cannot be drawn", GL_INVALID_ENUM,
       [] { glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB9_E5, 1, 1); }},
      {"a renderbuffer of more samples than any", GL_INVALID_OPERATION,
       [] {
         // The limit for framebuffers is exceeded by one. The row after this does the same with an
         // integer format, which has a limit of its own.
         glRenderbufferStorageMultisample(GL_RENDERBUFFER, limit(GL_MAX_FRAMEBUFFER_SAMPLES) + 1, GL_RGBA8, 1, 1);
       }},
      {"a renderbuffer of integers with more samples than they take", GL_INVALID_OPERATION,
       [] { glRenderbufferStorageMultisample(GL_RENDERBUFFER, limit(GL_MAX_INTEGER_SAMPLES) + 1, GL_RGBA8UI, 1, 1); }},
      {"a blit of depth with filtering", GL_INVALID_OPERATION,
       [] { glBlitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, GL_DEPTH_BUFFER_BIT, GL_LINEAR); }},
      {"a blit of no buffer bit", GL_INVALID_VALUE,
       [] { glBlitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, 0x200, GL_NEAREST); }},
      {"a sample coverage of a bad enable", GL_INVALID_ENUM, [] { glEnable(GL_SAMPLE_COVERAGE_VALUE); }},
      {"a fence of flags", GL_INVALID_VALUE, [] { glDeleteSync(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 1)); }},
      {"a fence of no condition", GL_INVALID_ENUM, [] { glDeleteSync(glFenceSync(0, 0)); }},
      {"a program parameter that is not a boolean", GL_INVALID_VALUE,
       [] {
         // A program made for this row alone. Deleting it raises no error, so the one from the
         // middle call is still there when the table reads it.
         const GLuint program = glCreateProgram();
         // The parameter takes GL_FALSE or GL_TRUE, that is 0 or 1, so 2 is the smallest positive
         // value to be refused.
         glProgramParameteri(program, GL_PROGRAM_SEPARABLE, 2);
         glDeleteProgram(program);
       }},
      {"an attribute location past the last", GL_INVALID_VALUE,
       [] {
         const GLuint program = glCreateProgram();
         // Attribute locations count from zero, so the limit itself is one past the last. The
         // program needs no shaders for this, since binding a location only takes effect at a
         // later link.
         glBindAttribLocation(program, limit(GL_MAX_VERTEX_ATTRIBS), "position");
         glDeleteProgram(program);
       }},
      {"an attribute location of a built-in name", GL_INVALID_OPERATION,
       [] {
         const GLuint program = glCreateProgram();
         // Names that begin with "gl_" are reserved, so the location 0 is fine and the name is
         // what the call refuses.
         glBindAttribLocation(program, 0, "gl_Position");
         glDeleteProgram(program);
       }},
      {"a varying list of separate attributes past the limit", GL_INVALID_VALUE,
       [] {
         const GLuint program = glCreateProgram();
         // One name more than there are separate attributes. The same name is repeated because the
         // count alone is at issue; whether the names exist or differ is a matter for linking,
         // which never happens here.
         std::vector<const char*> names(limit(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS) + 1, "value");
         glTransformFeedbackVaryings(program, names.size(), names.data(), GL_SEPARATE_ATTRIBS);
         glDeleteProgram(program);
       }},
  };
  expect_errors(cases);
  glDeleteSamplers(1, &sampler);
  glDeleteRenderbuffers(1, &renderbuffer);
}

// The calls that keep vertex formats and bindings apart refuse the default vertex array, and check their ranges and
// types on any other, where an attribute pointer must also point into a buffer.
TEST_F(WrongStateTest, SeparateVertexFormatsAndBindings) {
  // Runs while vertex array zero is bound. The arguments are all within their ranges, so the
  // default array itself is the cause of each error.
  const Case on_default[] = {
      {"a format", GL_INVALID_OPERATION, [] { glVertexAttribFormat(0, 4, GL_FLOAT, GL_FALSE, 0); }},
      {"a binding", GL_INVALID_OPERATION, [] { glVertexAttribBinding(0, 1); }},
      {"a buffer", GL_INVALID_OPERATION, [] { glBindVertexBuffer(0, 0, 0, 16); }},
      {"a binding divisor", GL_INVALID_OPERATION, [] { glVertexBindingDivisor(0, 1); }},
  };
  expect_errors(on_default);
  GLuint array = 0;
  glGenVertexArrays(1, &array);
  // A generated name becomes a vertex array object when it is first bound, and from here on the
  // same calls are judged by their values.
  glBindVertexArray(array);
  // The rows use the limit itself where it counts attributes or bindings, and one more where it is
  // the largest legal stride or offset. The last row then passes the largest stride and offset
  // exactly, which proves that both limits are inclusive.
  const Case on_object[] = {
      {"a relative offset past the limit", GL_INVALID_VALUE,
       [] { glVertexAttribFormat(0, 4, GL_FLOAT, GL_FALSE, limit(GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET) + 1); }},
      {"a vertex binding past the last", GL_INVALID_VALUE,
       [] { glVertexAttribBinding(0, limit(GL_MAX_VERTEX_ATTRIB_BINDINGS)); }},
      {"a buffer stride past the limit", GL_INVALID_VALUE,
       [] { glBindVertexBuffer(0, 0, 0, limit(GL_MAX_VERTEX_ATTRIB_STRIDE) + 1); }},
      {"an integer pointer stride past the limit", GL_INVALID_VALUE,
       [] { glVertexAttribIPointer(0, 4, GL_INT, limit(GL_MAX_VERTEX_ATTRIB_STRIDE) + 1, nullptr); }},
      {"an attribute past the last", GL_INVALID_VALUE,
       [] { glVertexAttribFormat(limit(GL_MAX_VERTEX_ATTRIBS), 4, GL_FLOAT, GL_FALSE, 0); }},
      {"a divisor of a binding past the last", GL_INVALID_VALUE,
       [] { glVertexBindingDivisor(limit(GL_MAX_VERTEX_ATTRIB_BINDINGS), 1); }},
      {"a format of five components", GL_INVALID_VALUE, [] { glVertexAttribFormat(0, 5, GL_FLOAT, GL_FALSE, 0); }},
      {"a format of no type", GL_INVALID_ENUM, [] { glVertexAttribFormat(0, 4, GL_RGBA, GL_FALSE, 0); }},
      {"a packed format of three components", GL_INVALID_OPERATION,
       [] { glVertexAttribFormat(0, 3, GL_UNSIGNED_INT_2_10_10_10_REV, GL_TRUE, 0); }},
      {"an integer format of floats", GL_INVALID_ENUM, [] { glVertexAttribIFormat(0, 4, GL_FLOAT, 0); }},
      {"an integer format of fixed point", GL_INVALID_ENUM, [] { glVertexAttribIFormat(0, 4, GL_FIXED, 0); }},
      {"a negative buffer offset", GL_INVALID_VALUE, [] { glBindVertexBuffer(0, 0, -1, 16); }},
      {"a negative buffer stride", GL_INVALID_VALUE, [] { glBindVertexBuffer(0, 0, 0, -1); }},
      {"a buffer name never generated", GL_INVALID_OPERATION, [] { glBindVertexBuffer(0, 12345, 0, 16); }},
      {"a pointer into the application's memory", GL_INVALID_OPERATION,
       [] {
         static const float data[4] = {};
         // With no buffer at GL_ARRAY_BUFFER, the address in the next call can only mean client
         // memory, which an array object other than the default may not point into.
         glBindBuffer(GL_ARRAY_BUFFER, 0);
         glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, data);
       }},
      {"the largest stride and relative offset", GL_NO_ERROR,
       [] {
         // Buffer zero is accepted as the buffer of a binding, so the stride can be tested without
         // making a buffer.
         glBindVertexBuffer(0, 0, 0, limit(GL_MAX_VERTEX_ATTRIB_STRIDE));
         glVertexAttribFormat(0, 4, GL_FLOAT, GL_FALSE, limit(GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET));
         // A null pointer is allowed on this array object even with no buffer bound, and the row
         // above has left GL_ARRAY_BUFFER unbound. Only a pointer that is not null is refused
         // there.
         glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
       }},
  };
  expect_errors(on_object);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &array);
}

// Calls refused by the state that the framebuffers are in.
TEST_F(WrongStateTest, FramebufferStateThatForbidsTheCall) {
  // Static for the lambdas' sake. The textures are made once and offered to both the default
  // framebuffer and the framebuffer object.
  static GLuint framebuffer, texture, texture_3d;
  texture = bind_new_texture(GL_TEXTURE_2D);
  // Both textures get one level with real storage, so the attachment rows fail for the level,
  // target or layer they name and not for a missing image.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  texture_3d = bind_new_texture(GL_TEXTURE_3D);
  glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, 4);
  // These rows meet framebuffer zero, which has buffers with fixed names, such as GL_BACK, in
  // place of attachment points.
  const Case on_default[] = {
      {"two draw buffers", GL_INVALID_OPERATION,
       [] {
         // The default framebuffer takes exactly one draw buffer, either GL_BACK or GL_NONE, so a
         // list of two is refused even though each entry is legal alone.
         const GLenum buffers[] = {GL_BACK, GL_NONE};
         glDrawBuffers(2, buffers);
       }},
      {"drawing to an attachment", GL_INVALID_OPERATION,
       [] {
         // A colour attachment exists only on a framebuffer object. The table for the object below
         // has the reverse case, GL_BACK on an object.
         const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
         glDrawBuffers(1, buffers);
       }},
      {"reading an attachment", GL_INVALID_OPERATION, [] { glReadBuffer(GL_COLOR_ATTACHMENT0); }},
      {"attaching to it", GL_INVALID_OPERATION,
       [] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0); }},
      {"invalidating an attachment", GL_INVALID_ENUM,
       [] {
         // For the default framebuffer the invalidation takes GL_COLOR, GL_DEPTH and GL_STENCIL;
         // attachment names are for framebuffer objects.
         const GLenum attachments[] = {GL_COLOR_ATTACHMENT0};
         glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, attachments);
       }},
  };
  expect_errors(on_default);
  glGenFramebuffers(1, &framebuffer);
  // The new object has no attachment and is therefore incomplete, which the last rows of the next
  // table need.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Every row that tries to attach something must fail. If one of them succeeded, the framebuffer
  // could become complete, and the read, copy and blit at the end would no longer give
  // GL_INVALID_FRAMEBUFFER_OPERATION.
  const Case on_object[] = {
      {"drawing to the back", GL_INVALID_OPERATION,
       [] {
         const GLenum buffers[] = {GL_BACK};
         glDrawBuffers(1, buffers);
       }},
      {"drawing to attachments out of place", GL_INVALID_OPERATION,
       [] {
         // On a framebuffer object, entry i of the list must be GL_COLOR_ATTACHMENTi or GL_NONE.
         // Attachment 1 in entry 0 is therefore out of place, though the attachment point itself
         // exists.
         const GLenum buffers[] = {GL_COLOR_ATTACHMENT1};
         glDrawBuffers(1, buffers);
       }},
      {"more draw buffers than any", GL_INVALID_VALUE,
       [] {
         // Filled with GL_NONE, which is legal in any entry, so that only the length of the list
         // is wrong.
         std::vector<GLenum> buffers(limit(GL_MAX_DRAW_BUFFERS) + 1, GL_NONE);
         glDrawBuffers(buffers.size(), buffers.data());
       }},
      {"reading the back", GL_INVALID_OPERATION, [] { glReadBuffer(GL_BACK); }},
      {"reading an attachment past the last", GL_INVALID_OPERATION,
       [] { glReadBuffer(GL_COLOR_ATTACHMENT0 + limit(GL_MAX_COLOR_ATTACHMENTS)); }},
      {"a negative level", GL_INVALID_VALUE,
       [] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, -1); }},
      {"a texture of another target", GL_INVALID_OPERATION,
       [] {
         // The texture was first bound as GL_TEXTURE_2D, and that fixes its kind; a cube face
         // target does not match it.
         glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, texture, 0);
       }},
      {"a layer of a 2D texture", GL_INVALID_OPERATION,
       [] { glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 0); }},
      {"a negative layer", GL_INVALID_VALUE,
       [] { glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture_3d, 0, -1); }},
      {"a layer past the largest", GL_INVALID_VALUE,
       [] {
         // Layers count from zero, so the largest depth is itself one past the last possible
         // layer. The check is against the limit, not against the texture's own depth of 4.
         glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture_3d, 0, limit(GL_MAX_3D_TEXTURE_SIZE));
       }},
      {"an attachment past the last", GL_INVALID_OPERATION,
       [] {
         glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + limit(GL_MAX_COLOR_ATTACHMENTS), GL_TEXTURE_2D,
                                texture, 0);
       }},
      {"invalidating an attachment past the last", GL_INVALID_OPERATION,
       [] {
         // The sum is an int, and a braced initializer does not allow it to narrow to GLenum by
         // itself, hence the explicit conversion.
         const GLenum attachments[] = {GLenum(GL_COLOR_ATTACHMENT0 + limit(GL_MAX_COLOR_ATTACHMENTS))};
         glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, attachments);
       }},
      {"invalidating the back", GL_INVALID_ENUM,
       [] {
         // GL_COLOR is right for the default framebuffer only; an object wants the names of its
         // attachment points.
         const GLenum attachments[] = {GL_COLOR};
         glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, attachments);
       }},
      {"reading pixels of an incomplete framebuffer", GL_INVALID_FRAMEBUFFER_OPERATION,
       [] {
         uint32_t pixel;
         // The target, format and type are all valid, which leaves the framebuffer's missing
         // attachments as the cause. The call is refused, so `pixel` is never written.
         glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
       }},
      {"copying from an incomplete framebuffer", GL_INVALID_FRAMEBUFFER_OPERATION,
       [] {
         // Makes sure that the copy has a valid destination with storage, so that its source, the
         // incomplete framebuffer, is what fails.
         glBindTexture(GL_TEXTURE_2D, texture);
         glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1);
       }},
      {"blitting from an incomplete framebuffer", GL_INVALID_FRAMEBUFFER_OPERATION,
       [] { glBlitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, GL_COLOR_BUFFER_BIT, GL_NEAREST); }},
  };
  expect_errors(on_object);
  // Goes back to the default framebuffer before the object is deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
}

// Programs and shaders in a state that forbids the call.
TEST_F(WrongStateTest, ProgramsThatAreNotReady) {
  // Three objects in different states: a program never linked, a shader without source attached to
  // it, and a linked program that is in use. Static for the lambdas.
  static GLuint unlinked, shader, linked;
  unlinked = glCreateProgram();
  shader = glCreateShader(GL_VERTEX_SHADER);
  glAttachShader(unlinked, shader);
  // This also makes `linked` the current program. Rows that put another program in use set it back
  // before they end.
  linked = use_program({kCoveringVertexShader, kWhiteFragmentShader});
  // The query rows give valid names and parameters of the wrong kind, such as GL_LINK_STATUS for a
  // shader. That differs from a wrong state, as in the work group size of an unlinked program, and
  // the errors keep the two apart: GL_INVALID_ENUM for the first, GL_INVALID_OPERATION for the
  // second.
  const Case cases[] = {
      {"attaching a shader twice", GL_INVALID_OPERATION, [] { glAttachShader(unlinked, shader); }},
      {"attaching a second vertex shader", GL_INVALID_OPERATION,
       [] {
         // A GLES program holds at most one shader of each type, and `unlinked` already has its
         // vertex shader, so a different one of that type is refused as well.
         const GLuint second = glCreateShader(GL_VERTEX_SHADER);
         glAttachShader(unlinked, second);
         // The shader was not attached, so deleting it frees it at once.
         glDeleteShader(second);
       }},
      {"detaching what is not attached", GL_INVALID_OPERATION,
       [] {
         // A real shader, since a name of no object would give GL_INVALID_VALUE instead.
         const GLuint other = glCreateShader(GL_FRAGMENT_SHADER);
         glDetachShader(unlinked, other);
         glDeleteShader(other);
       }},
      {"a negative count of strings", GL_INVALID_VALUE, [] { glShaderSource(shader, -1, nullptr, nullptr); }},
      {"no strings for one", GL_INVALID_VALUE, [] { glShaderSource(shader, 1, nullptr, nullptr); }},
      {"a source into negative room", GL_INVALID_VALUE, [] { glGetShaderSource(shader, -1, nullptr, nullptr); }},
      {"a shader log into negative room", GL_INVALID_VALUE, [] { glGetShaderInfoLog(shader, -1, nullptr, nullptr); }},
      {"a program log into negative room", GL_INVALID_VALUE,
       [] { glGetProgramInfoLog(unlinked, -1, nullptr, nullptr); }},
      {"a negative count of attached shaders", GL_INVALID_VALUE,
       [] { glGetAttachedShaders(unlinked, -1, nullptr, nullptr); }},
      {"a shader parameter that is none", GL_INVALID_ENUM, [] { glGetShaderiv(shader, GL_LINK_STATUS, answer); }},
      {"a program parameter that is none", GL_INVALID_ENUM,
       [] { glGetProgramiv(unlinked, GL_COMPILE_STATUS, answer); }},
      {"a work group size of an unlinked program", GL_INVALID_OPERATION,
       [] { glGetProgramiv(unlinked, GL_COMPUTE_WORK_GROUP_SIZE, answer); }},
      {"a shader of no type", GL_INVALID_ENUM, [] { EXPECT_EQ(glCreateShader(GL_SHADER_TYPE), 0u); }},
      {"a hint that is no boolean", GL_INVALID_VALUE,
       [] { glProgramParameteri(unlinked, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, 2); }},
      {"a program parameter that cannot be set", GL_INVALID_ENUM,
       [] { glProgramParameteri(unlinked, GL_LINK_STATUS, GL_TRUE); }},
      {"a shader binary of no format", GL_INVALID_ENUM,
       [] { glShaderBinary(1, &shader, GL_PROGRAM_BINARY_FORMATS, "binary", 6); }},
      {"a shader binary that is none", GL_INVALID_VALUE,
       [] {
         // Asks the driver for a format that it accepts, so that the six bytes are what it
         // rejects. The row expects GL_INVALID_VALUE for bad data, whereas the row before expects
         // GL_INVALID_ENUM for a bad format.
         GLint format = GL_NONE;
         glGetIntegerv(GL_SHADER_BINARY_FORMATS, &format);
         glShaderBinary(1, &shader, format, "binary", 6);
       }},
      {"a program binary of no format", GL_INVALID_ENUM,
       [] { glProgramBinary(unlinked, GL_SHADER_BINARY_FORMATS, "binary", 6); }},
      {"using an unlinked program", GL_INVALID_OPERATION, [] { glUseProgram(unlinked); }},
      {"an attribute of an unlinked program", GL_INVALID_OPERATION, [] { glGetAttribLocation(unlinked, "a"); }},
      {"an output of an unlinked program", GL_INVALID_OPERATION, [] { glGetFragDataLocation(unlinked, "a"); }},
      {"a uniform of an unlinked program", GL_INVALID_OPERATION,
       [] {
         GLfloat value;
         // Without a link there are no uniform locations at all, so even location 0 has no meaning
         // here.
         glGetUniformfv(unlinked, 0, &value);
       }},
      {"a uniform that is not there", GL_INVALID_OPERATION,
       [] {
         GLfloat value;
         // The program is linked this time, but has no uniform at location 5.
         glGetUniformfv(linked, 5, &value);
       }},
      {"a binary of an unlinked program", GL_INVALID_OPERATION,
       [] {
         GLenum format;
         GLsizei length;
         std::array<char, 16> binary;
         // A binary exists only after a successful link, so the size of the room does not come
         // into it.
         glGetProgramBinary(unlinked, binary.size(), &length, &format, binary.data());
       }},
      {"a binary into too little room", GL_INVALID_OPERATION,
       [] {
         GLenum format;
         GLsizei length;
         std::array<char, 16> binary;
         // Here the program is linked, and the 16 bytes are expected to be too few for any binary
         // of it.
         glGetProgramBinary(linked, binary.size(), &length, &format, binary.data());
       }},
      {"a uniform block past the last", GL_INVALID_VALUE, [] { glUniformBlockBinding(linked, 0, 0); }},
      {"a uniform block binding past the last", GL_INVALID_VALUE,
       [] {
         // A program with one uniform block is needed so that block index 0 exists; the row before
         // shows that `linked` has no block. That leaves the binding number as the only fault.
         const GLuint with_block =
             use_program({{GL_VERTEX_SHADER, "uniform Block { vec4 value; }; void main() { gl_Position = value; }"},
                          kWhiteFragmentShader});
         glUniformBlockBinding(with_block, 0, limit(GL_MAX_UNIFORM_BUFFER_BINDINGS));
         // use_program left `with_block` in use. The later rows expect `linked` to be current, and
         // a program in use would not really be deleted until it is replaced.
         glUseProgram(linked);
         glDeleteProgram(with_block);
       }},
      {"a uniform into too little room", GL_INVALID_OPERATION,
       [] {
         const GLuint with_uniform = use_program(
             {{GL_VERTEX_SHADER, "uniform vec4 offset; void main() { gl_Position = offset; }"}, kWhiteFragmentShader});
         std::array<GLfloat, 4> values;
         // A vec4 takes 16 bytes and the call is told of 12, so it must refuse to write any part
         // of it. The array itself has room for all four floats.
         glGetnUniformfv(with_uniform, glGetUniformLocation(with_uniform, "offset"), 3 * sizeof(GLfloat),
                         values.data());
         // Puts `linked` back in use, and lets the deletion below take effect at once.
         glUseProgram(linked);
         glDeleteProgram(with_uniform);
       }},
      {"a property of a uniform block past the last", GL_INVALID_VALUE,
       [] {
         GLint value;
         // The program has no uniform block, so index 0 is already past the last.
         glGetActiveUniformBlockiv(linked, 0, GL_UNIFORM_BLOCK_DATA_SIZE, &value);
       }},
      {"an active uniform past the last", GL_INVALID_VALUE,
       [] {
         GLint size;
         GLenum type;
         // The same idea for uniforms: the program has none that is active, and index 0 is out of
         // range. A buffer size of 0 lets the name pointer be null.
         glGetActiveUniform(linked, 0, 0, nullptr, &size, &type, nullptr);
       }},
      {"an active attribute past the last", GL_INVALID_VALUE,
       [] {
         GLint size;
         GLenum type;
         // Uses the program's own count as the index, so the row holds however many attributes the
         // driver reports as active, built-in ones included.
         glGetActiveAttrib(linked, limit_of(linked, GL_ACTIVE_ATTRIBUTES), 0, nullptr, &size, &type, nullptr);
       }},
      {"a captured varying past the last", GL_INVALID_VALUE,
       [] {
         GLsizei size;
         GLenum type;
         // No varyings were given for capture before the link, so the list is empty and index 0
         // lies past its end.
         glGetTransformFeedbackVarying(linked, 0, 0, nullptr, &size, &type, nullptr);
       }},
      {"a uniform of no program", GL_INVALID_OPERATION,
       [] {
         // Leaves no program in use, so that glUniform1f has nothing to write to. The next row
         // repairs this.
         glUseProgram(0);
         glUniform1f(0, 1);
       }},
      {"a uniform at no location is no error", GL_NO_ERROR,
       [] {
         glUseProgram(linked);
         // Location -1 is what a lookup of an unknown name returns, and setting it is silently
         // ignored. The next row shows that this holds for -1 alone: -2 is an error.
         glUniform1f(-1, 1);
       }},
      {"a uniform at a location below -1", GL_INVALID_OPERATION, [] { glUniform1f(-2, 1); }},
      {"beginning feedback without captured varyings", GL_INVALID_OPERATION,
       [] { glBeginTransformFeedback(GL_POINTS); }},
  };
  expect_errors(cases);
  // The shader is still attached to `unlinked`, so this only marks it; it goes when the program is
  // deleted on the next line.
  glDeleteShader(shader);
  glDeleteProgram(unlinked);
}

// Queries and syncs used in the wrong order.
TEST_F(WrongStateTest, QueriesInTheWrongOrder) {
  // Query 0 is active from the start and is ended by a row halfway down. Query 1 is never begun
  // with success.
  static GLuint queries[2];
  // This only reserves names. A query object comes into being when a name is first used to begin a
  // query, which the row about a name that never began relies on.
  glGenQueries(2, queries);
  glBeginQuery(GL_ANY_SAMPLES_PASSED, queries[0]);
  // The rows before "ending" need the occlusion query to be active, and the ones after it need it
  // to be over. The ended query remembers its target, so it cannot be begun again to count
  // primitives.
  const Case cases[] = {
      {"beginning what is active", GL_INVALID_OPERATION, [] { glBeginQuery(GL_ANY_SAMPLES_PASSED, queries[1]); }},
      {"beginning an active query of another target", GL_INVALID_OPERATION,
       [] { glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, queries[0]); }},
      {"beginning query zero", GL_INVALID_OPERATION, [] { glBeginQuery(GL_PRIMITIVES_GENERATED, 0); }},
      {"asking an active query", GL_INVALID_OPERATION,
       [] {
         GLuint value;
         // Neither the result nor its availability can be asked for until the query has ended.
         glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT_AVAILABLE, &value);
       }},
      {"asking no query", GL_INVALID_OPERATION,
       [] {
         GLuint value;
         // An unknown query name gives GL_INVALID_OPERATION, unlike an unknown program or shader,
         // which gives GL_INVALID_VALUE.
         glGetQueryObjectuiv(kNoSuchName, GL_QUERY_RESULT, &value);
       }},
      {"ending a query of another target", GL_INVALID_OPERATION,
       [] { glEndQuery(GL_ANY_SAMPLES_PASSED_CONSERVATIVE); }},
      {"ending", GL_NO_ERROR, [] { glEndQuery(GL_ANY_SAMPLES_PASSED); }},
      {"reusing an occlusion query to count primitives", GL_INVALID_OPERATION,
       [] { glBeginQuery(GL_PRIMITIVES_GENERATED, queries[0]); }},
      {"asking a generated name that never began", GL_INVALID_OPERATION,
       [] {
         GLuint value;
         // The first row tried to begin this query and was refused, so the name is still without
         // an object.
         glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT, &value);
       }},
      {"waiting with flags", GL_INVALID_VALUE,
       [] {
         GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
         // glWaitSync defines no flags, so its argument must be 0, and its timeout must be
         // GL_TIMEOUT_IGNORED. This row breaks the first rule and the next row the second.
         glWaitSync(sync, 1, GL_TIMEOUT_IGNORED);
         glDeleteSync(sync);
       }},
      {"waiting a time", GL_INVALID_VALUE,
       [] {
         GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
         // A server wait takes no time limit of the caller's choice, so 10 is refused although it
         // would be a fine timeout for glClientWaitSync.
         glWaitSync(sync, 0, 10);
         glDeleteSync(sync);
       }},
      {"waiting on the client with an unknown flag", GL_INVALID_VALUE,
       [] {
         GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
         // The only flag here is GL_SYNC_FLUSH_COMMANDS_BIT, which is 1, so 2 is unknown. The
         // timeout of 0 means that nothing could block in any case.
         glClientWaitSync(sync, 2, 0);
         glDeleteSync(sync);
       }},
      {"deleting sync zero", GL_NO_ERROR, [] { glDeleteSync(nullptr); }},
  };
  expect_errors(cases);
  glDeleteQueries(2, queries);
}

// Generates the mipmaps of a new two-level texture of `format`, then binds `previous` again.
void generate_mipmaps_of(GLenum format, GLuint previous) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  // Two levels are the full chain of a 2 by 2 image. The texture is thus complete, with a second
  // level to fill, and only the format can forbid the generation.
  glTexStorage2D(GL_TEXTURE_2D, 2, format, 2, 2);
  glGenerateMipmap(GL_TEXTURE_2D);
  glDeleteTextures(1, &texture);
  // Deleting the bound texture has put texture zero at the target, where the caller's next rows
  // expect their own.
  glBindTexture(GL_TEXTURE_2D, previous);
}

// Textures and pixel transfers in a state that forbids the call.
TEST_F(WrongStateTest, TexturesAndTransfersThatDoNotFit) {
  // `immutable` stays bound to GL_TEXTURE_2D between the rows, and `pack` holds 8 bytes for the
  // rows that move pixels through a buffer.
  static GLuint immutable, pack;
  immutable = bind_new_texture(GL_TEXTURE_2D);
  glTexStorage2D(GL_TEXTURE_2D, 2, GL_RGBA8, 4, 4);
  pack = make_buffer(GL_PIXEL_PACK_BUFFER, std::vector<uint8_t>(8));
  // The reads into client arrays need no pack buffer bound, or their pointers would be taken as
  // offsets. The rows that want the buffer bind it and unbind it again.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Many rows work on the 4 by 4 immutable texture directly. The ones that must define an image of
  // their own use a new texture, because an immutable one refuses that with GL_INVALID_OPERATION
  // whatever the arguments are.
  const Case cases[] = {
      {"a sub-image past the edge", GL_INVALID_VALUE,
       [] {
         // The update starts at column 2 and is 4 wide, so it would end at column 6 of an image 4
         // wide.
         glTexSubImage2D(GL_TEXTURE_2D, 0, 2, 0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, std::array<uint32_t, 4>{}.data());
       }},
      {"a sub-image at a negative offset", GL_INVALID_VALUE,
       [] {
         // The single pixel would fit at any offset from 0 to 3; -1 is refused as a value before
         // any data is read.
         glTexSubImage2D(GL_TEXTURE_2D, 0, -1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, std::array<uint32_t, 1>{}.data());
       }},
      {"a sub-image of another format", GL_INVALID_OPERATION,
       [] {
         // The texture was stored as GL_RGBA8, and GL_RGB data does not go with that internal
         // format.
         glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, std::array<uint32_t, 1>{}.data());
       }},
      {"an image of an immutable texture", GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"storage twice", GL_INVALID_OPERATION, [] { glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4); }},
      {"storage of texture zero", GL_INVALID_OPERATION,
       [] {
         glBindTexture(GL_TEXTURE_2D, 0);
         // Texture zero can be given images in GLES, but never immutable storage. The binding is
         // put back afterwards for the next rows.
         glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
         glBindTexture(GL_TEXTURE_2D, immutable);
       }},
      {"a compressed image of the wrong size", GL_INVALID_VALUE,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
         // ETC2 packs 4 by 4 RGB pixels into one block of 8 bytes, so the size of 7 does not match
         // the dimensions. The array has the full 8 bytes all the same.
         glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, 7, std::array<char, 8>{}.data());
         glDeleteTextures(1, &texture);
         glBindTexture(GL_TEXTURE_2D, immutable);
       }},
      {"a compressed update of an uncompressed image", GL_INVALID_OPERATION,
       [] {
         // The block is well formed, with 8 bytes for 4 by 4 pixels, but the texture holds plain
         // GL_RGBA8 and takes no compressed data.
         glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_COMPRESSED_RGB8_ETC2, 8,
                                   std::array<char, 8>{}.data());
       }},
      {"mipmaps of a depth texture", GL_INVALID_OPERATION,
       [] { generate_mipmaps_of(GL_DEPTH_COMPONENT16, immutable); }},
      {"mipmaps of integers", GL_INVALID_OPERATION, [] { generate_mipmaps_of(GL_RGBA8UI, immutable); }},
      {"mipmaps of a cube whose faces differ", GL_INVALID_OPERATION,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_CUBE_MAP);
         // Only one of the six faces gets an image. The cube is therefore not cube complete, and
         // mipmaps cannot be generated for it.
         glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
         // Nothing needs to be bound again here: the cube target has its own binding, and
         // `immutable` is still at GL_TEXTURE_2D. The rows with volumes and multisampled textures
         // rest on the same fact.
         glDeleteTextures(1, &texture);
       }},
      // Its base level has no positive depth, so it is not complete as an array, nor cube array complete.
      {"mipmaps of a cube-map array of no cubes", GL_INVALID_OPERATION,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_CUBE_MAP_ARRAY);
         // A depth of zero layer-faces is legal for the image call, so no error is pending until
         // the mipmaps are asked for.
         glTexImage3D(GL_TEXTURE_CUBE_MAP_ARRAY, 0, GL_RGBA8, 2, 2, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         glGenerateMipmap(GL_TEXTURE_CUBE_MAP_ARRAY);
         glDeleteTextures(1, &texture);
       }},
      {"a copy into a float format from bytes", GL_INVALID_OPERATION,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
         // The window's colour buffer holds fixed-point values, and a copy cannot turn those into
         // a floating-point format.
         glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 0, 0, 1, 1, 0);
         glDeleteTextures(1, &texture);
         glBindTexture(GL_TEXTURE_2D, immutable);
       }},
      {"a volume deeper than any", GL_INVALID_VALUE,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_3D);
         // Only the depth goes over the limit. No data is passed, and the call must fail before it
         // makes room for the image.
         glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 1, 1, limit(GL_MAX_3D_TEXTURE_SIZE) + 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      nullptr);
         glDeleteTextures(1, &texture);
       }},
      {"a filter of a multisampled texture", GL_INVALID_ENUM,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
         // A multisampled texture is read sample by sample and has no sampler state, so even
         // GL_NEAREST, legal elsewhere, cannot be set on it.
         glTexParameteri(GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
         glDeleteTextures(1, &texture);
       }},
      {"multisampled storage of no samples", GL_INVALID_VALUE,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
         // Zero samples is a bad value, while too many samples, in the next row, is an invalid
         // operation.
         glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_RGBA8, 1, 1, GL_TRUE);
         glDeleteTextures(1, &texture);
       }},
      {"multisampled storage of more samples than textures take", GL_INVALID_OPERATION,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
         // If the limit were 4, for example, this would ask for 4 * 4 + 1 = 17 samples.
         glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, limit(GL_MAX_COLOR_TEXTURE_SAMPLES) * 4 + 1, GL_RGBA8, 1,
                                   1, GL_TRUE);
         glDeleteTextures(1, &texture);
       }},
      {"a read of a format and type that do not go together", GL_INVALID_OPERATION,
       [] {
         std::array<uint32_t, 1> pixel;
         // GL_UNSIGNED_SHORT_5_6_5 packs three components and GL_RGBA has four, so the pair is
         // invalid for any framebuffer.
         glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5, pixel.data());
       }},
      {"a read into a pack buffer too small", GL_INVALID_OPERATION,
       [] {
         glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
         // Four pixels of 4 bytes need 16 bytes and the buffer has 8. With a pack buffer bound,
         // the null pointer means offset 0.
         glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
       }},
      {"a read at an offset out of line with the type", GL_INVALID_OPERATION,
       [] {
         glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
         // The pointer is an offset of one byte into the pack buffer, and an offset must be a
         // multiple of the size of the type, 4 bytes for GL_INT.
         glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_INT, reinterpret_cast<void*>(1));
         glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
       }},
      {"a read of no read buffer", GL_INVALID_OPERATION,
       [] {
         std::array<uint32_t, 1> pixel;
         // With no colour buffer selected for reading, the framebuffer is still complete, so the
         // error is GL_INVALID_OPERATION and not the one for framebuffers.
         glReadBuffer(GL_NONE);
         glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
         // GL_BACK is the default framebuffer's read buffer. Putting it back keeps the change
         // inside this row.
         glReadBuffer(GL_BACK);
       }},
      {"a copy of no read buffer", GL_INVALID_OPERATION,
       [] {
         glReadBuffer(GL_NONE);
         glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1);
         glReadBuffer(GL_BACK);
       }},
      {"an upload at an offset out of line with the type", GL_INVALID_OPERATION,
       [] {
         // `pack` is an ordinary buffer object and can serve as an unpack buffer too; the target
         // of its first binding does not tie it down.
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pack);
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
         // One 5-6-5 pixel is 2 bytes, so from offset 1 it would end at 3, well within the 8
         // bytes. The odd offset is the only fault.
         glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB565, 1, 1, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                      reinterpret_cast<void*>(1));
         glDeleteTextures(1, &texture);
         glBindTexture(GL_TEXTURE_2D, immutable);
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
       }},
      {"an upload from an unpack buffer too small", GL_INVALID_OPERATION,
       [] {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pack);
         // 4 by 4 pixels of 4 bytes are 64 bytes, eight times what the buffer holds.
         glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
       }},
  };
  expect_errors(cases);
  glDeleteTextures(1, &immutable);
}

// Uniforms set by a call of another type or count, and draws and dispatches without what they need.
TEST_F(WrongStateTest, UniformsOfAnotherTypeAndWorkWithoutItsInputs) {
  // The locations are looked up after the link and kept static, for the lambdas to use.
  static GLint scalar, vector, sampler, integer;
  // The shader uses all four uniforms in its output so that they stay active. An unused one could
  // be dropped and get location -1, and setting that raises no error at all, so its rows would
  // fail.
  const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
      uniform float scalar;
      uniform vec3 vector;
      uniform highp isampler2D sampler;
      uniform int integer;
      out vec4 color;
      void main() { color = vec4(scalar, vector) + vec4(texture(sampler, vec2(0)) + integer); })"}});
  scalar = glGetUniformLocation(program, "scalar");
  vector = glGetUniformLocation(program, "vector");
  sampler = glGetUniformLocation(program, "sampler");
  integer = glGetUniformLocation(program, "integer");
  // The uniform calls act on the current program, so the rows that put another program in use, or
  // none, restore it. Setting two floats fails because `scalar` is not an array: the type is
  // right, but only a count of 1 or less will do.
  const Case cases[] = {
      {"an integer for a float", GL_INVALID_OPERATION, [] { glUniform1i(scalar, 1); }},
      {"two floats for one", GL_INVALID_OPERATION, [] { glUniform1fv(scalar, 2, std::array<float, 2>{}.data()); }},
      {"four components for three", GL_INVALID_OPERATION, [] { glUniform4f(vector, 0, 0, 0, 0); }},
      {"a matrix for a vector", GL_INVALID_OPERATION,
       [] { glUniformMatrix2fv(vector, 1, GL_FALSE, std::array<float, 4>{}.data()); }},
      {"a float for a sampler", GL_INVALID_OPERATION, [] { glUniform1f(sampler, 0); }},
      {"a unit past the last", GL_INVALID_VALUE,
       [] { glUniform1i(sampler, limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)); }},
      {"an unsigned integer for a signed one", GL_INVALID_OPERATION, [] { glUniform1ui(integer, 1); }},
      {"an indirect draw without its buffer", GL_INVALID_OPERATION,
       [] {
         GLuint array;
         glGenVertexArrays(1, &array);
         // An indirect draw is refused on the default vertex array in any case. A new array object
         // takes that reason away and leaves the missing GL_DRAW_INDIRECT_BUFFER.
         glBindVertexArray(array);
         glDrawArraysIndirect(GL_TRIANGLES, nullptr);
         glBindVertexArray(0);
         glDeleteVertexArrays(1, &array);
       }},
      {"an indirect draw of the default vertex array", GL_INVALID_OPERATION,
       [] {
         // The opposite of the row before: the buffer is there, with the 16 bytes of one draw
         // command, but the default vertex array is bound.
         const GLuint buffer = make_buffer(GL_DRAW_INDIRECT_BUFFER, std::vector<GLuint>(4));
         glDrawArraysIndirect(GL_TRIANGLES, nullptr);
         // Deleting the buffer also removes it from the indirect target, so no later row finds it
         // there.
         glDeleteBuffers(1, &buffer);
       }},
      {"patches without tessellation", GL_INVALID_OPERATION, [] { glDrawArrays(GL_PATCHES, 0, 3); }},
      {"a dispatch of a program without compute", GL_INVALID_OPERATION, [] { glDispatchCompute(1, 1, 1); }},
      {"a dispatch without a program", GL_INVALID_OPERATION,
       [] {
         GLint current;
         // Remembers the program under test, which is a local of the test that a lambda without
         // captures cannot name.
         glGetIntegerv(GL_CURRENT_PROGRAM, &current);
         glUseProgram(0);
         glDispatchCompute(1, 1, 1);
         glUseProgram(current);
       }},
      {"an indirect dispatch at an offset out of line", GL_INVALID_VALUE,
       [] {
         GLint current;
         glGetIntegerv(GL_CURRENT_PROGRAM, &current);
         // Makes a compute program current, so that the dispatch does not fail for the lack of
         // one.
         const GLuint compute = use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = 1) in; void main() {}"}});
         // The buffer has 16 bytes and a dispatch command takes three integers, 12 bytes. From
         // offset 2 it would end at 14, still inside, so only the alignment to 4 is wrong.
         const GLuint buffer = make_buffer(GL_DISPATCH_INDIRECT_BUFFER, std::vector<GLuint>(4));
         glDispatchComputeIndirect(2);
         glDeleteBuffers(1, &buffer);
         // With the first program current again, the compute program can be deleted at once.
         glUseProgram(current);
         glDeleteProgram(compute);
       }},
      {"stages of a program that is not separable", GL_INVALID_OPERATION,
       [] {
         GLuint pipeline, current;
         glGenProgramPipelines(1, &pipeline);
         // glGetIntegerv writes a GLint, while program names are GLuint; the two have the same
         // size, so the cast is enough.
         glGetIntegerv(GL_CURRENT_PROGRAM, reinterpret_cast<GLint*>(&current));
         // The program was linked without GL_PROGRAM_SEPARABLE, and a pipeline takes stages only
         // from separable programs.
         glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, current);
         glDeleteProgramPipelines(1, &pipeline);
       }},
      {"stages of no known bit", GL_INVALID_VALUE,
       [] {
         GLuint pipeline;
         glGenProgramPipelines(1, &pipeline);
         // Program zero is legal here, as it clears stages, which leaves the unknown bit as the
         // only thing wrong.
         glUseProgramStages(pipeline, 0x100, 0);
         glDeleteProgramPipelines(1, &pipeline);
       }},
      {"a binary of no format", GL_INVALID_ENUM,
       [] {
         const GLuint other = glCreateProgram();
         // The program is real and the format is not, so the call fails on the format before the
         // one byte of data matters.
         glProgramBinary(other, 0x1234, "x", 1);
         glDeleteProgram(other);
       }},
  };
  expect_errors(cases);
}

// Gives a new buffer texture a range of `buffer`.
void texel_range_of(GLuint buffer, GLintptr offset, GLsizeiptr size) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_BUFFER);
  // An error from a bad range stays pending through the deletion below, so the row that called
  // this still reads it. The buffer is left alone, for the next range.
  glTexBufferRange(GL_TEXTURE_BUFFER, GL_RGBA8, buffer, offset, size);
  glDeleteTextures(1, &texture);
}

// The calls of GLES 3.1 and 3.2 with values out of their range or objects in the wrong state.
TEST_F(WrongStateTest, LaterCallsRefuseWhatDoesNotFit) {
  static GLuint mutable_texture, immutable, buffer, program;
  // The two textures have the same size and format and differ only in how they got their storage:
  // this one by glTexImage2D, the other by glTexStorage2D. Image units accept only the second
  // kind.
  mutable_texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  immutable = bind_new_texture(GL_TEXTURE_2D);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
  // 64 words make 256 bytes. The range of 512 bytes from offset 0 therefore runs past the end, and
  // the range at offset 1 fits but is not aligned.
  buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(64));
  // An empty compute program: it can be dispatched, yet has no uniforms or blocks, so index 0 is
  // past the last of those in the rows that ask for a resource.
  program = use_program({{GL_COMPUTE_SHADER, "layout(local_size_x = 1) in; void main() {}"}});
  // The image rows change one argument at a time from a binding that would be valid. The barrier
  // by region takes only bits for what fragment shaders access: storage buffers qualify, element
  // arrays do not, and one bad bit is enough to refuse the mixture.
  const Case cases[] = {
      {"an image unit past the last", GL_INVALID_VALUE,
       [] { glBindImageTexture(limit(GL_MAX_IMAGE_UNITS), immutable, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); }},
      {"an image of a negative level", GL_INVALID_VALUE,
       [] { glBindImageTexture(0, immutable, -1, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); }},
      {"an image of a negative layer", GL_INVALID_VALUE,
       [] { glBindImageTexture(0, immutable, 0, GL_TRUE, -1, GL_READ_ONLY, GL_RGBA8); }},
      {"an image of a format images do not take", GL_INVALID_VALUE,
       [] { glBindImageTexture(0, immutable, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGB8); }},
      {"an image of a mutable texture", GL_INVALID_OPERATION,
       [] { glBindImageTexture(0, mutable_texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); }},
      {"a texel buffer of no buffer", GL_INVALID_OPERATION,
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_BUFFER);
         // A buffer texture may be detached with buffer zero, so the row needs a name that no
         // buffer has.
         glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, 0x7FFFFF);
         glDeleteTextures(1, &texture);
       }},
      {"a texel range out of line", GL_INVALID_VALUE, [] { texel_range_of(buffer, 1, 16); }},
      {"a texel range past the end", GL_INVALID_VALUE, [] { texel_range_of(buffer, 0, 512); }},
      {"an empty texel range", GL_INVALID_VALUE, [] { texel_range_of(buffer, 0, 0); }},
      {"more work groups than any", GL_INVALID_VALUE,
       [] {
         GLint most = 0;
         glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &most);
         // The limit is read as a signed integer, and it could be the largest one. Converting it
         // before adding 1 keeps the sum from overflowing.
         glDispatchCompute(GLuint(most) + 1, 1, 1);
       }},
      {"a barrier of no bit", GL_INVALID_VALUE, [] { glMemoryBarrier(0); }},
      {"a barrier by region of a bit outside a region", GL_INVALID_VALUE,
       [] { glMemoryBarrierByRegion(GL_SHADER_STORAGE_BARRIER_BIT | GL_ELEMENT_ARRAY_BARRIER_BIT); }},
      {"a resource of no property", GL_INVALID_VALUE,
       [] {
         GLint value;
         const GLenum property = GL_NAME_LENGTH;
         // The property is a valid one, but the count of properties before it is 0, and at least
         // one must be asked for.
         glGetProgramResourceiv(program, GL_UNIFORM, 0, 0, &property, 1, nullptr, &value);
       }},
      {"a resource name past the last", GL_INVALID_VALUE,
       [] {
         char name[8];
         glGetProgramResourceName(program, GL_UNIFORM, 0, sizeof name, nullptr, name);
       }},
      {"the longest name of atomic counter buffers", GL_INVALID_OPERATION,
       [] {
         GLint value;
         // Atomic counter buffers are known by index and have no names, so there is no longest
         // name to ask for.
         glGetProgramInterfaceiv(program, GL_ATOMIC_COUNTER_BUFFER, GL_MAX_NAME_LENGTH, &value);
       }},
      {"the most active variables of uniforms", GL_INVALID_OPERATION,
       [] {
         GLint value;
         // Only interfaces of buffers, such as uniform blocks, have active variables. Both the
         // interface and the parameter exist, so the pair is an invalid operation and not an
         // invalid enum.
         glGetProgramInterfaceiv(program, GL_UNIFORM, GL_MAX_NUM_ACTIVE_VARIABLES, &value);
       }},
      {"a program uniform of no program", GL_INVALID_VALUE, [] { glProgramUniform1f(0x7FFFFF, 0, 1); }},
      {"a program uniform of a shader", GL_INVALID_OPERATION,
       [] {
         const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
         // The name exists but belongs to a shader, hence GL_INVALID_OPERATION; the row before
         // uses a name of nothing and gets GL_INVALID_VALUE.
         glProgramUniform1f(shader, 0, 1);
         glDeleteShader(shader);
       }},
      {"validating no pipeline", GL_INVALID_OPERATION, [] { glValidateProgramPipeline(0x7FFFFF); }},
      {"an active program that is not linked", GL_INVALID_OPERATION,
       [] {
         GLuint pipeline;
         glGenProgramPipelines(1, &pipeline);
         const GLuint unlinked = glCreateProgram();
         // The pipeline name is generated, so the only obstacle is that the program was never
         // linked.
         glActiveShaderProgram(pipeline, unlinked);
         glDeleteProgram(unlinked);
         glDeleteProgramPipelines(1, &pipeline);
       }},
      {"a location of a block", GL_INVALID_ENUM,
       [] { glGetProgramResourceLocation(program, GL_UNIFORM_BLOCK, "block"); }},
      {"an indexed blend equation past the last", GL_INVALID_VALUE,
       [] { glBlendEquationi(limit(GL_MAX_DRAW_BUFFERS), GL_FUNC_ADD); }},
  };
  expect_errors(cases);
  glUseProgram(0);
}

// Shaders and programs share one set of names, so the GL can tell a name of the wrong kind,
// GL_INVALID_OPERATION, from a name of nothing, GL_INVALID_VALUE. Objects that come from the glGen
// calls have no such split: using a name that was never generated is GL_INVALID_OPERATION.
TEST_F(WrongStateTest, ANameOfTheWrongKindOrOfNothing) {
  static GLuint program, shader, texture;
  program = glCreateProgram();
  shader = glCreateShader(GL_VERTEX_SHADER);
  // The first binding makes the object and fixes it as a 2D texture, which is why the row that
  // binds it as a 3D one must fail.
  texture = bind_new_texture(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  // Bound with nothing attached, and so incomplete, as the clear and the draw in the table
  // require.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The two rows that attach a missing texture or renderbuffer must fail and leave the framebuffer
  // as it is. Deleting a shader of name 0 is silently ignored, which sets it apart from deleting a
  // name that does not exist.
  const Case cases[] = {
      {"a program as a shader", GL_INVALID_OPERATION, [] { glAttachShader(program, program); }},
      {"a shader as a program", GL_INVALID_OPERATION, [] { glAttachShader(shader, shader); }},
      {"compiling a program", GL_INVALID_OPERATION, [] { glCompileShader(program); }},
      {"using a shader", GL_INVALID_OPERATION, [] { glUseProgram(shader); }},
      {"using nothing", GL_INVALID_VALUE, [] { glUseProgram(kNoSuchName); }},
      {"asking a shader for a link", GL_INVALID_OPERATION,
       [] {
         GLint linked;
         // GL_LINK_STATUS is a valid parameter of programs; the shader's name is what makes the
         // call wrong. The next row is its mirror image.
         glGetProgramiv(shader, GL_LINK_STATUS, &linked);
       }},
      {"asking a program for a compile", GL_INVALID_OPERATION,
       [] {
         GLint compiled;
         glGetShaderiv(program, GL_COMPILE_STATUS, &compiled);
       }},
      {"asking nothing", GL_INVALID_VALUE,
       [] {
         GLint compiled;
         glGetShaderiv(kNoSuchName, GL_COMPILE_STATUS, &compiled);
       }},
      {"detaching a program as a shader", GL_INVALID_OPERATION, [] { glDetachShader(program, program); }},
      {"detaching from no program", GL_INVALID_VALUE, [] { glDetachShader(kNoSuchName, shader); }},
      {"attaching no shader", GL_INVALID_VALUE, [] { glAttachShader(program, kNoSuchName); }},
      {"deleting a program as a shader", GL_INVALID_OPERATION, [] { glDeleteShader(program); }},
      {"deleting no program", GL_INVALID_VALUE, [] { glDeleteProgram(kNoSuchName); }},
      {"deleting the shader of no name", GL_NO_ERROR, [] { glDeleteShader(0); }},
      {"linking a shader", GL_INVALID_OPERATION, [] { glLinkProgram(shader); }},
      {"validating a shader", GL_INVALID_OPERATION, [] { glValidateProgram(shader); }},
      {"validating nothing", GL_INVALID_VALUE, [] { glValidateProgram(kNoSuchName); }},
      {"a source for a program", GL_INVALID_OPERATION,
       [] {
         const char* source = "void main() {}";
         // The string and count are valid, so the call fails only because a program has no source.
         glShaderSource(program, 1, &source, nullptr);
       }},
      {"the source of no shader", GL_INVALID_VALUE,
       [] {
         char source[4];
         glGetShaderSource(kNoSuchName, sizeof(source), nullptr, source);
       }},
      {"the shaders of a shader", GL_INVALID_OPERATION,
       [] {
         GLuint shaders[2];
         // The array has room for the two names asked for, though the call is refused before it
         // writes any.
         glGetAttachedShaders(shader, 2, nullptr, shaders);
       }},
      {"a parameter of no program", GL_INVALID_VALUE,
       [] { glProgramParameteri(kNoSuchName, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE); }},
      {"a binary into a shader", GL_INVALID_OPERATION,
       [] {
         GLint format = GL_NONE;
         // Takes a format that the driver lists, so that the kind of the object is at fault and
         // not the format.
         glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);
         glProgramBinary(shader, format, "binary", 6);
       }},
      {"a 2D texture as a 3D one", GL_INVALID_OPERATION, [] { glBindTexture(GL_TEXTURE_3D, texture); }},
      {"attaching no texture", GL_INVALID_OPERATION,
       [] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, kNoSuchName, 0); }},
      {"attaching no renderbuffer", GL_INVALID_OPERATION,
       [] { glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, kNoSuchName); }},
      {"clearing an incomplete framebuffer", GL_INVALID_FRAMEBUFFER_OPERATION, [] { glClear(GL_COLOR_BUFFER_BIT); }},
      {"drawing into it", GL_INVALID_FRAMEBUFFER_OPERATION, [] { glDrawArrays(GL_POINTS, 0, 1); }},
      {"binding no sampler", GL_INVALID_OPERATION, [] { glBindSampler(0, kNoSuchName); }},
      {"binding no vertex array", GL_INVALID_OPERATION, [] { glBindVertexArray(kNoSuchName); }},
      {"binding no transform feedback", GL_INVALID_OPERATION,
       [] { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, kNoSuchName); }},
      {"binding no pipeline", GL_INVALID_OPERATION, [] { glBindProgramPipeline(kNoSuchName); }},
      {"a query of no name", GL_INVALID_OPERATION, [] { glBeginQuery(GL_ANY_SAMPLES_PASSED, kNoSuchName); }},
      {"waiting on no sync", GL_INVALID_VALUE,
       [] { glWaitSync(reinterpret_cast<GLsync>(uintptr_t{kNoSuchName}), 0, GL_TIMEOUT_IGNORED); }},
      {"deleting no sync", GL_INVALID_VALUE, [] { glDeleteSync(reinterpret_cast<GLsync>(uintptr_t{kNoSuchName})); }},
  };
  expect_errors(cases);
  // Unbinds the incomplete framebuffer before the objects go.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glDeleteShader(shader);
  glDeleteProgram(program);
}

// Each row calls an EGL function with one handle or value that is wrong, and expects its failure and error.
struct EglCase {
  const char* what;
  EGLint error;
  // Returns whether the EGL call claimed success, which every row must deny. The context comes in
  // as a parameter, so these lambdas need no static variables to reach the real handles.
  bool (*call)(const Context& egl);
};

// Handles that EGL never gave out. They are made from a plain number, so the driver has to
// recognize them as unknown by looking them up or comparing them, without following them as
// pointers.
const auto kNoDisplay = reinterpret_cast<EGLDisplay>(uintptr_t{0x7FFF});
const auto kNoSurface = reinterpret_cast<EGLSurface>(uintptr_t{0x7FFF});
const auto kNoContext = reinterpret_cast<EGLContext>(uintptr_t{0x7FFF});
const auto kNoConfig = reinterpret_cast<EGLConfig>(uintptr_t{0x7FFF});
// A number used wherever a row needs an attribute, a name, an API or a sync type that EGL does not
// define.
constexpr EGLint kNoSuchAttribute = 0x7FFF;

TEST(EglWrongHandles, EachGivesItsError) {
  // Supplies a working display, config, surface and context. Each row swaps a single one of them,
  // or one value, for a bad one.
  Context egl(8, 8);
  // The double negation turns an EGLBoolean, a handle or a string pointer alike into a bool: zero
  // or null means failure. In the row about a context without surfaces, one surface is given and
  // the other is EGL_NO_SURFACE, and a mixed pair like that is a mismatch and not a bad surface.
  const EglCase cases[] = {
      {"eglInitialize", EGL_BAD_DISPLAY, [](const Context&) { return !!eglInitialize(kNoDisplay, nullptr, nullptr); }},
      {"eglTerminate", EGL_BAD_DISPLAY, [](const Context&) { return !!eglTerminate(kNoDisplay); }},
      {"eglQueryString", EGL_BAD_DISPLAY, [](const Context&) { return !!eglQueryString(kNoDisplay, EGL_VENDOR); }},
      {"eglQueryString of no name", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglQueryString(egl.display, kNoSuchAttribute); }},
      {"eglGetConfigs", EGL_BAD_DISPLAY,
       [](const Context&) {
         EGLint count;
         // A null array with size 0 is a legal way to ask for the number of configs, so the
         // display is the only fault.
         return !!eglGetConfigs(kNoDisplay, nullptr, 0, &count);
       }},
      {"eglGetConfigs without a count", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglGetConfigs(egl.display, nullptr, 0, nullptr); }},
      {"eglChooseConfig without a count", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglChooseConfig(egl.display, nullptr, nullptr, 0, nullptr); }},
      {"eglChooseConfig of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         // An attribute list is made of pairs of name and value and ends with EGL_NONE. The
         // unknown name has a value too, so the list is well formed.
         const EGLint wanted[] = {kNoSuchAttribute, 0, EGL_NONE};
         EGLint count;
         return !!eglChooseConfig(egl.display, wanted, nullptr, 0, &count);
       }},
      {"eglGetConfigAttrib of no config", EGL_BAD_CONFIG,
       [](const Context& egl) {
         EGLint value;
         return !!eglGetConfigAttrib(egl.display, kNoConfig, EGL_RED_SIZE, &value);
       }},
      {"eglGetConfigAttrib of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         // The config is a real one, so the unknown attribute is what fails; the row before has it
         // the other way round.
         return !!eglGetConfigAttrib(egl.display, egl.config, kNoSuchAttribute, &value);
       }},
      {"eglCreatePbufferSurface of no config", EGL_BAD_CONFIG,
       [](const Context& egl) { return !!eglCreatePbufferSurface(egl.display, kNoConfig, nullptr); }},
      {"eglCreatePbufferSurface of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         const EGLint attributes[] = {kNoSuchAttribute, 0, EGL_NONE};
         return !!eglCreatePbufferSurface(egl.display, egl.config, attributes);
       }},
      {"eglCreatePbufferSurface of a negative width", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         // EGL_WIDTH is a known attribute with an impossible value, which gives EGL_BAD_PARAMETER
         // and not the EGL_BAD_ATTRIBUTE of the unknown name in the row before.
         const EGLint attributes[] = {EGL_WIDTH, -1, EGL_NONE};
         return !!eglCreatePbufferSurface(egl.display, egl.config, attributes);
       }},
      {"eglDestroySurface", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglDestroySurface(egl.display, kNoSurface); }},
      {"eglQuerySurface", EGL_BAD_SURFACE,
       [](const Context& egl) {
         EGLint value;
         return !!eglQuerySurface(egl.display, kNoSurface, EGL_WIDTH, &value);
       }},
      {"eglQuerySurface of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         // Uses the live surface, so the lookup succeeds and the attribute is judged on its own.
         return !!eglQuerySurface(egl.display, egl.surface, kNoSuchAttribute, &value);
       }},
      {"eglSurfaceAttrib", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglSurfaceAttrib(egl.display, kNoSurface, EGL_SWAP_BEHAVIOR, 0); }},
      {"eglSwapBuffers", EGL_BAD_SURFACE, [](const Context& egl) { return !!eglSwapBuffers(egl.display, kNoSurface); }},
      {"eglBindTexImage", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglBindTexImage(egl.display, kNoSurface, EGL_BACK_BUFFER); }},
      {"eglReleaseTexImage", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglReleaseTexImage(egl.display, kNoSurface, EGL_BACK_BUFFER); }},
      {"eglCreateContext of no config", EGL_BAD_CONFIG,
       [](const Context& egl) { return !!eglCreateContext(egl.display, kNoConfig, EGL_NO_CONTEXT, nullptr); }},
      {"eglCreateContext sharing no context", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglCreateContext(egl.display, egl.config, kNoContext, nullptr); }},
      {"eglCreateContext of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         const EGLint attributes[] = {kNoSuchAttribute, 0, EGL_NONE};
         // EGL_NO_CONTEXT means that nothing is shared, which is legal, unlike the made-up context
         // in the row that shares one.
         return !!eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, attributes);
       }},
      {"eglDestroyContext", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglDestroyContext(egl.display, kNoContext); }},
      {"eglQueryContext", EGL_BAD_CONTEXT,
       [](const Context& egl) {
         EGLint value;
         return !!eglQueryContext(egl.display, kNoContext, EGL_CONFIG_ID, &value);
       }},
      {"eglQueryContext of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         return !!eglQueryContext(egl.display, egl.context, kNoSuchAttribute, &value);
       }},
      {"eglMakeCurrent of no display", EGL_BAD_DISPLAY,
       [](const Context& egl) { return !!eglMakeCurrent(kNoDisplay, egl.surface, egl.surface, egl.context); }},
      {"eglMakeCurrent of no context", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, egl.surface, egl.surface, kNoContext); }},
      {"eglMakeCurrent of no surface", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, kNoSurface, egl.surface, egl.context); }},
      {"eglMakeCurrent of a context without surfaces", EGL_BAD_MATCH,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, EGL_NO_SURFACE, egl.surface, egl.context); }},
      {"eglBindAPI of no API", EGL_BAD_PARAMETER, [](const Context&) { return !!eglBindAPI(kNoSuchAttribute); }},
      {"eglSwapInterval", EGL_BAD_DISPLAY, [](const Context&) { return !!eglSwapInterval(kNoDisplay, 1); }},
      {"eglCopyBuffers", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglCopyBuffers(egl.display, kNoSurface, EGLNativePixmapType{}); }},
      {"eglCreateSyncKHR of no type", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         // The sync and image calls are extensions, so their addresses are fetched at run time.
         // That fetch is an EGL call too, and it comes before the one under test, whose error is
         // the one read.
         auto create = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
         return create(egl.display, kNoSuchAttribute, nullptr) != EGL_NO_SYNC_KHR;
       }},
      {"eglDestroySyncKHR", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         auto destroy = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
         // An unknown sync gives EGL_BAD_PARAMETER, as does an unknown image below: neither has an
         // error of its own like surfaces and contexts.
         return !!destroy(egl.display, reinterpret_cast<EGLSyncKHR>(uintptr_t{0x7FFF}));
       }},
      {"eglDestroyImageKHR", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
         return !!destroy(egl.display, reinterpret_cast<EGLImageKHR>(uintptr_t{0x7FFF}));
       }},
  };
  for (const EglCase& row : cases) {
    EXPECT_FALSE(row.call(egl)) << row.what;
    // eglGetError reports on the most recent EGL call in this thread, so nothing of EGL may come
    // between the row's call and this line. One read is enough, since reading also sets the error
    // back to EGL_SUCCESS.
    EXPECT_EQ(eglGetError(), row.error) << row.what;
  }
  // Several rows tried to change the current context or to destroy one. The refused calls must
  // have left the real context current.
  EXPECT_EQ(eglGetCurrentContext(), egl.context);
}

}  // namespace
}  // namespace quor::test
