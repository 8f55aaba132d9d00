// Images over EGL images that GLES wrote, through the loader and the library's own EGL, which the test reaches as an
// application that loads it would.
#include <CL/cl_egl.h>
#include <CL/cl_gl.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// The sides differ so that a swapped width and height, or a wrong row length, cannot pass
// unnoticed.
constexpr GLsizei kWidth = 16, kHeight = 8;
// The first factor is widened so that the product is computed as size_t. At four bytes a pixel,
// the image and each output buffer take 4 * 128 = 512 bytes.
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// The EGL and GLES functions of the library, found as an application finds them.
struct Gles {
  // Only eglGetProcAddress is looked up by dlsym; each other function, the core GLES ones
  // included, is then asked of it by name.
  Gles() {
    library = dlopen(QUOR_LIBRARY, RTLD_NOW);
    auto get_proc = reinterpret_cast<decltype(&eglGetProcAddress)>(dlsym(library, "eglGetProcAddress"));
    // Takes the pointer's type from the member it fills, so one lambda serves all signatures. The
    // reference has to be stripped because the parameter is itself a reference, and a cast to that
    // type would not compile.
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(get_proc(name));
    };
    find(get_display, "eglGetDisplay");
    find(initialize, "eglInitialize");
    find(choose_config, "eglChooseConfig");
    find(create_pbuffer, "eglCreatePbufferSurface");
    find(create_context, "eglCreateContext");
    find(make_current, "eglMakeCurrent");
    find(destroy_context, "eglDestroyContext");
    find(destroy_surface, "eglDestroySurface");
    find(create_image, "eglCreateImageKHR");
    find(destroy_image, "eglDestroyImageKHR");
    find(gen_textures, "glGenTextures");
    find(bind_texture, "glBindTexture");
    find(tex_storage, "glTexStorage2D");
    find(tex_sub_image, "glTexSubImage2D");
    find(delete_textures, "glDeleteTextures");
    find(finish, "glFinish");
  }
  // The function pointers are dead after this. The fixture holds this struct as a member, so it is
  // destroyed only after TearDown has made its last calls.
  ~Gles() { dlclose(library); }

  void* library = nullptr;
  // decltype does not evaluate its operand, so these members borrow the headers' signatures
  // without making the test link against EGL or GLES.
  decltype(&eglGetDisplay) get_display = nullptr;
  decltype(&eglInitialize) initialize = nullptr;
  decltype(&eglChooseConfig) choose_config = nullptr;
  decltype(&eglCreatePbufferSurface) create_pbuffer = nullptr;
  decltype(&eglCreateContext) create_context = nullptr;
  decltype(&eglMakeCurrent) make_current = nullptr;
  decltype(&eglDestroyContext) destroy_context = nullptr;
  decltype(&eglDestroySurface) destroy_surface = nullptr;
  // The extension functions use the headers' pointer types, as their prototypes are declared only
  // on request.
  PFNEGLCREATEIMAGEKHRPROC create_image = nullptr;
  PFNEGLDESTROYIMAGEKHRPROC destroy_image = nullptr;
  decltype(&glGenTextures) gen_textures = nullptr;
  decltype(&glBindTexture) bind_texture = nullptr;
  decltype(&glTexStorage2D) tex_storage = nullptr;
  decltype(&glTexSubImage2D) tex_sub_image = nullptr;
  decltype(&glDeleteTextures) delete_textures = nullptr;
  decltype(&glFinish) finish = nullptr;
};

// Byte n is (7n + 3) mod 256: 3, 10, 17, 24 for the first pixel, 255 at n = 36 and 6 at n = 37. As
// 7 is odd, 256 bytes in a row are all different, so swapped channels or shifted pixels show. The
// pattern repeats after 64 pixels, which is four rows.
std::array<uint8_t, 4 * kPixels> pattern() {
  std::array<uint8_t, 4 * kPixels> bytes{};
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<uint8_t>(at * 7 + 3);
  return bytes;
}

// A current GLES context on the default display, an RGBA8 texture that GLES wrote, an EGL image of it, and an
// OpenCL context with a queue and a copying kernel on the same device.
class EglImage : public ::testing::Test {
 protected:
  // The order is fixed by what each step needs: a current GLES context for the texture, the
  // written texture for the EGL image, and the image before any OpenCL object is made over it.
  void SetUp() override {
    display_ = gles_.get_display(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(gles_.initialize(display_, nullptr, nullptr));
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // The call also succeeds when no configuration matches, so the count has to be checked too.
    ASSERT_TRUE(gles_.choose_config(display_, wanted, &config, 1, &found) && found);
    // Nothing is drawn to the surface; it only gives the context something to be made current
    // with.
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    surface_ = gles_.create_pbuffer(display_, config, size);
    gl_context_ = gles_.create_context(display_, config, EGL_NO_CONTEXT, version);
    ASSERT_TRUE(gles_.make_current(display_, surface_, surface_, gl_context_));

    gles_.gen_textures(1, &texture_);
    gles_.bind_texture(GL_TEXTURE_2D, texture_);
    gles_.tex_storage(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
    // The temporary array lives until the end of this statement, and GLES has read the bytes by
    // the time the call returns.
    gles_.tex_sub_image(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pattern().data());
    // Waits until the upload is done, so that the texels are in place before OpenCL reads them;
    // the tests have no other synchronisation with GLES.
    gles_.finish();
    const EGLint level[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    // The EGL call takes the texture's name in the guise of a pointer, hence the widening to
    // pointer size first.
    image_ = gles_.create_image(display_, gl_context_, EGL_GL_TEXTURE_2D_KHR,
                                reinterpret_cast<EGLClientBuffer>(uintptr_t{texture_}), level);
    ASSERT_NE(image_, EGL_NO_IMAGE_KHR);

    cl_device_id device = the_device();
    // Starts as a failure, so a call that forgets to report its result cannot pass for a success.
    // The other tests use the same start value where they expect success.
    cl_int error = CL_OUT_OF_RESOURCES;
    context_ = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    // Without properties the queue runs its commands in order. The tests rely on this: they
    // enqueue acquire, copy, release and read without wait lists.
    queue_ = clCreateCommandQueueWithProperties(context_, device, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  // Runs even when SetUp stopped at a failed assertion, so handles are checked before they are
  // released. OpenCL objects go before the EGL image they were made over, and the image before its
  // texture.
  void TearDown() override {
    for (cl_mem memory : objects_) clReleaseMemObject(memory);
    if (kernel_) clReleaseKernel(kernel_);
    if (program_) clReleaseProgram(program_);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
    if (image_) gles_.destroy_image(display_, image_);
    // Deleting a texture needs a current context, so this has to come before the context is
    // unbound.
    if (texture_) gles_.delete_textures(1, &texture_);
    // EGL puts off destroying a context or surface while it is current, so both are unbound first.
    gles_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (gl_context_) gles_.destroy_context(display_, gl_context_);
    if (surface_) gles_.destroy_surface(display_, surface_);
  }

  // Without an image argument, or with a null one, the fixture's own image is used. A refused
  // creation gives null and leaves its code in `error` for the caller to check; whatever is
  // created is released in TearDown, so callers must not release it.
  cl_mem from_image(cl_mem_flags flags, cl_int& error, EGLImageKHR image = nullptr) {
    cl_mem memory = clCreateFromEGLImageKHR(context_, display_, image ? image : image_, flags, nullptr, &error);
    if (memory) objects_.push_back(memory);
    return memory;
  }
  // Room for one copied image; the fixture owns the buffer and releases it in TearDown.
  cl_mem output() {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 4 * kPixels, nullptr, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    objects_.push_back(buffer);
    return buffer;
  }
  // Enqueues the copy of the image's bytes into `out`, and gives its event.
  cl_event copy(cl_mem image, cl_mem out) {
    // The kernel reads each channel as a float from 0 to 1 and scales it back, rounding to nearest
    // so that a byte 10 read as slightly less than 10/255 does not become 9. Pixel (3, 2) goes to
    // element 2 * 16 + 3 = 35, that is to bytes 140 to 143, so the output has the layout of
    // pattern().
    static const char* source = R"(
      __constant sampler_t kTexels = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
      __kernel void copy(read_only image2d_t image, __global uchar4* out) {
        int2 at = (int2)(get_global_id(0), get_global_id(1));
        out[at.y * get_global_size(0) + at.x] = convert_uchar4_sat_rte(read_imagef(image, kTexels, at) * 255.0f);
      })";
    cl_int error = CL_OUT_OF_RESOURCES;
    // Built at the first copy of a test and kept for the later ones, which only set new arguments.
    if (!program_) {
      program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &error);
      EXPECT_EQ(clBuildProgram(program_, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
      kernel_ = clCreateKernel(program_, "copy", &error);
      EXPECT_EQ(error, CL_SUCCESS);
    }
    EXPECT_EQ(clSetKernelArg(kernel_, 0, sizeof image, &image), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel_, 1, sizeof out, &out), CL_SUCCESS);
    const size_t global[] = {kWidth, kHeight};
    cl_event event = nullptr;
    // The enqueue has to succeed even if the image is not acquired; that failure appears later, in
    // the status of the event. The caller owns the event and normally hands it to status_of.
    EXPECT_EQ(clEnqueueNDRangeKernel(queue_, kernel_, 2, nullptr, global, nullptr, 0, nullptr, &event), CL_SUCCESS);
    return event;
  }
  // The read blocks and the queue is in order, so it returns what the copies enqueued before it
  // have written.
  std::vector<uint8_t> read(cl_mem buffer) {
    std::vector<uint8_t> bytes(4 * kPixels);
    EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return bytes;
  }
  // Uses up the event: it is released here, so a caller can ask only once and must enqueue
  // whatever waits for it beforehand.
  static cl_int status_of(cl_event event) {
    // Waiting for a command that failed returns an error of its own, which some tests expect. Only
    // an invalid event is a mistake here.
    EXPECT_NE(clWaitForEvents(1, &event), CL_INVALID_EVENT);
    // A start value that is neither complete nor negative matches none of the expected results.
    cl_int status = CL_QUEUED;
    EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr), CL_SUCCESS);
    clReleaseEvent(event);
    return status;
  }

  // Declared first and so destroyed last among the members; each test loads the library anew
  // through it.
  Gles gles_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext gl_context_ = EGL_NO_CONTEXT;
  GLuint texture_ = 0;
  EGLImageKHR image_ = EGL_NO_IMAGE_KHR;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  cl_kernel kernel_ = nullptr;
  std::vector<cl_mem> objects_;
};

TEST_F(EglImage, AKernelReadsWhatGlesWroteOnceTheImageIsAcquired) {
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem image = from_image(CL_MEM_READ_ONLY, error);
  ASSERT_EQ(error, CL_SUCCESS);
  // The image is given no format by the test, so format and size have to come from the GL_RGBA8
  // texture behind the EGL image.
  const auto format = answer<cl_image_format>(clGetImageInfo, image, CL_IMAGE_FORMAT);
  EXPECT_EQ(format.image_channel_order, CL_RGBA);
  EXPECT_EQ(format.image_channel_data_type, CL_UNORM_INT8);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, image, CL_IMAGE_WIDTH), size_t{kWidth});
  EXPECT_EQ(answer<size_t>(clGetImageInfo, image, CL_IMAGE_HEIGHT), size_t{kHeight});

  cl_mem out = output();
  ASSERT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(status_of(copy(image, out)), CL_COMPLETE);
  // status_of has already waited for the copy, so the image is let go only after the kernel has
  // finished with it.
  ASSERT_EQ(clEnqueueReleaseEGLObjectsKHR(queue_, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
  const auto expected = pattern();
  EXPECT_EQ(read(out), std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(EglImage, AKernelOnAnImageThatIsNotAcquiredFailsAndWhatWaitsForItToo) {
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem image = from_image(CL_MEM_READ_WRITE, error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_mem out = output();
  // Never acquired, so this kernel is accepted and then fails.
  cl_event before = copy(image, out);
  cl_event marker = nullptr;
  // The marker has to be enqueued while the event is still held, as status_of releases it just
  // below.
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue_, 1, &before, &marker), CL_SUCCESS);
  EXPECT_EQ(status_of(before), CL_EGL_RESOURCE_NOT_ACQUIRED_KHR);
  // Any negative status will do: what matters is that the failure is passed on, not under which
  // code.
  EXPECT_LT(status_of(marker), 0);

  // Released again, the image fails the next kernel as well.
  ASSERT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
  // The earlier failure must not stick to the queue, the kernel or the image: once acquired, the
  // same copy completes.
  EXPECT_EQ(status_of(copy(image, out)), CL_COMPLETE);
  ASSERT_EQ(clEnqueueReleaseEGLObjectsKHR(queue_, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(status_of(copy(image, out)), CL_EGL_RESOURCE_NOT_ACQUIRED_KHR);
}

// A release of what is not held, and a second acquisition, change nothing: one release lets go of it.
TEST_F(EglImage, AcquisitionsDoNotCount) {
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem image = from_image(CL_MEM_READ_ONLY, error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_mem out = output();
  cl_event release = nullptr;
  // Releasing an image that was never acquired is accepted and completes; the copy after it shows
  // that the image is still not held.
  ASSERT_EQ(clEnqueueReleaseEGLObjectsKHR(queue_, 1, &image, 0, nullptr, &release), CL_SUCCESS);
  EXPECT_EQ(status_of(release), CL_COMPLETE);
  EXPECT_EQ(status_of(copy(image, out)), CL_EGL_RESOURCE_NOT_ACQUIRED_KHR);

  // One command names the image twice. If acquisitions were counted, the single release below
  // would leave one standing and the last copy would complete; it has to fail instead.
  const cl_mem twice[] = {image, image};
  ASSERT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 2, twice, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(status_of(copy(image, out)), CL_COMPLETE);
  ASSERT_EQ(clEnqueueReleaseEGLObjectsKHR(queue_, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(status_of(copy(image, out)), CL_EGL_RESOURCE_NOT_ACQUIRED_KHR);
}

TEST_F(EglImage, RefusesWhatCannotBeShared) {
  // Starts as success here, the reverse of the other tests, because each refusal has to write its
  // own code.
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(clCreateFromEGLImageKHR(nullptr, display_, image_, CL_MEM_READ_ONLY, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_CONTEXT);
  // The address of a local variable serves as a display that EGL never gave out; the same trick
  // makes an unknown image below.
  EXPECT_EQ(clCreateFromEGLImageKHR(context_, reinterpret_cast<CLeglDisplayKHR>(&error), image_, 0, nullptr, &error),
            nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  EXPECT_EQ(from_image(CL_MEM_READ_ONLY, error, reinterpret_cast<EGLImageKHR>(&error)), nullptr);
  EXPECT_EQ(error, CL_INVALID_EGL_OBJECT_KHR);
  // Copying from host memory makes no sense here, as the call takes no host pointer.
  EXPECT_EQ(from_image(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // A well-formed list, ended by zero, whose one entry is not a known property.
  const cl_egl_image_properties_khr properties[] = {1, 0};
  EXPECT_EQ(clCreateFromEGLImageKHR(context_, display_, image_, 0, properties, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);

  // Flags of 0 are valid, so the refusals above were due to their other arguments.
  cl_mem image = from_image(0, error);
  ASSERT_EQ(error, CL_SUCCESS);
  const size_t origin[3] = {}, region[3] = {1, 1, 1};
  uint8_t pixel[4];
  // Refused at the enqueue itself, unlike a kernel on an image that is not acquired, which fails
  // through its event.
  EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, pixel, 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
  cl_mem buffer = output();
  // A valid memory object is not enough: it has to have been made from an EGL image.
  EXPECT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 1, &buffer, 0, nullptr, nullptr), CL_INVALID_EGL_OBJECT_KHR);
  // Count and list have to agree, so a count without a list and a list with a count of zero are
  // both refused.
  EXPECT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 1, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueAcquireEGLObjectsKHR(queue_, 0, &image, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueReleaseEGLObjectsKHR(nullptr, 1, &image, 0, nullptr, nullptr), CL_INVALID_COMMAND_QUEUE);
}

TEST_F(EglImage, AContextSharesWithAGlContextOfTheDisplay) {
  const auto display = reinterpret_cast<cl_context_properties>(display_);
  const auto gl_context = reinterpret_cast<cl_context_properties>(gl_context_);
  // The address of a local variable stands for a GL context that does not exist.
  const auto unknown = reinterpret_cast<cl_context_properties>(&display);
  // A property list, which must end in 0, and the error that creating a context from it has to
  // report.
  struct Case {
    std::vector<cl_context_properties> properties;
    cl_int expected;
  };
  // Only the first list is accepted. The others have an unknown GL context, a request for user
  // synchronisation next to the sharing properties, and a GL context whose display is not named.
  const Case cases[] = {
      {{CL_GL_CONTEXT_KHR, gl_context, CL_EGL_DISPLAY_KHR, display, 0}, CL_SUCCESS},
      {{CL_GL_CONTEXT_KHR, unknown, CL_EGL_DISPLAY_KHR, display, 0}, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
      {{CL_GL_CONTEXT_KHR, gl_context, CL_EGL_DISPLAY_KHR, display, CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE, 0},
       CL_INVALID_PROPERTY},
      {{CL_GL_CONTEXT_KHR, gl_context, 0}, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
  };
  cl_device_id device = the_device();
  for (const Case& c : cases) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_context context = clCreateContext(c.properties.data(), 1, &device, nullptr, nullptr, &error);
    EXPECT_EQ(error, c.expected) << c.properties[1];
    // A refused list gives no context, so there is nothing more to check or release.
    if (!context) continue;
    // Its images come from the GL context's display.
    cl_mem image = clCreateFromEGLImageKHR(context, display_, image_, CL_MEM_READ_ONLY, nullptr, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    // Image and context belong to this loop, not to the fixture, so they are released here in each
    // round.
    clReleaseMemObject(image);
    clReleaseContext(context);
  }
}

}  // namespace
}  // namespace quor::test
