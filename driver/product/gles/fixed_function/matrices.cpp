// The matrix stacks and the palette.

#include <cmath>
#include <numbers>

#include "gles/fixed_function/state.h"

namespace quor {

void gles1_matrix_stacks_init(gles1_matrix_state& matrices) {
  matrices.mode = GL_MODELVIEW;
  matrices.transform_changed = true;
  const auto reset = [](gles1_matrix_stack& stack) {
    stack.depth = 1;
    cmath_mat4_identity(stack.top());
  };
  reset(matrices.modelview);
  reset(matrices.projection);
  std::ranges::for_each(matrices.texture, reset);
  std::ranges::for_each(matrices.palette, cmath_mat4_identity);
  matrices.palette_index = 0;
}

namespace {

constexpr size_t kElements = std::tuple_size_v<gles1_elements>;
constexpr unsigned kSpaceAxes = 3;

// Null for the palette, whose matrices cannot be pushed.
gles1_matrix_stack* gles1_select_matrix_stack(gles_context& ctx) {
  gles1_matrix_state& state = ctx.fixed_function->matrices;
  switch (state.mode) {
    case GL_MODELVIEW: return &state.modelview;
    case GL_PROJECTION: return &state.projection;
    case GL_TEXTURE: return &state.texture[ctx.textures->active_unit];
    default: return nullptr;
  }
}

cmath_mat4& current(gles_context& ctx) {
  gles1_matrix_state& state = ctx.fixed_function->matrices;
  gles1_matrix_stack* stack = gles1_select_matrix_stack(ctx);
  return stack ? stack->top() : state.palette[state.palette_index];
}

cmath_mat4& current_to_change(gles_context& ctx) {
  gles1_matrix_state& state = ctx.fixed_function->matrices;
  state.transform_changed |= state.mode == GL_MODELVIEW || state.mode == GL_PROJECTION;
  return current(ctx);
}

cmath_mat4 product(const cmath_mat4& a, const cmath_mat4& b) {
  if (a.is_identity || b.is_identity) return a.is_identity ? b : a;
  cmath_mat4 result = {};
  cmath_mat4_multiply(result, a, b);
  return result;
}

// Multiplies the current matrix by what `build` makes of the arguments.
template <typename... Arguments>
void apply(gles_context& ctx, void (*build)(cmath_mat4&, Arguments...), std::type_identity_t<Arguments>... arguments) {
  cmath_mat4 factor;
  build(factor, arguments...);
  current_to_change(ctx) = product(current(ctx), factor);
}

cmath_mat4 matrix_of(const gles1_argument& elements) {
  cmath_mat4 identity;
  cmath_mat4_identity(identity);
  const cmath_mat4 matrix = {elements.reals<kElements>(), false, false};
  return matrix.elements == identity.elements ? identity : matrix;
}

void load(gles_context& ctx, const gles1_argument& elements) {
  if (elements.check(ctx)) current_to_change(ctx) = matrix_of(elements);
}

void multiply(gles_context& ctx, const gles1_argument& elements) {
  if (elements.check(ctx)) current_to_change(ctx) = product(current(ctx), matrix_of(elements));
}

cmath_mat4 normal_matrix_of(const cmath_mat4& modelview, bool rescales) {
  cmath_mat4 transposed, normal;
  cmath_mat4_identity(transposed);
  transposed.is_identity = false;
  for (unsigned row = 0; row < kSpaceAxes; ++row) {
    for (unsigned column = 0; column < kSpaceAxes; ++column) transposed.at(row, column) = modelview.at(column, row);
  }
  if (failed(cmath_mat4_inverse(normal, transposed))) return transposed;
  // The third row of the modelview's inverse.
  const float length = rescales ? cmath_vec3_length({normal.at(0, 2), normal.at(1, 2), normal.at(2, 2)}) : 1;
  for (float& element : normal.elements) element /= length != 0 ? length : 1;
  return normal;
}

}  // namespace

void gles1_update_transform_constants(gles1_ff_state& state) {
  if (!std::exchange(state.matrices.transform_changed, false)) return;
  const cmath_mat4 &modelview = state.matrices.modelview.top(), &projection = state.matrices.projection.top();
  state.transform = {modelview.elements, projection.elements, product(projection, modelview).elements,
                     normal_matrix_of(modelview, state.rescales_normals).elements};
}

void gles1_matrix_mode(gles_context& ctx, GLenum mode) {
  if (!gles1_is_one_of(mode, {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE, GL_MATRIX_PALETTE_OES}))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  ctx.fixed_function->matrices.mode = mode;
}

void gles1_push_matrix(gles_context& ctx) {
  gles1_matrix_stack* stack = gles1_select_matrix_stack(ctx);
  if (!stack || stack->depth == stack->matrices.size())
    return gles_set_error(ctx, GL_STACK_OVERFLOW, Message::MatrixStackOverflow);
  stack->matrices[stack->depth] = stack->top();
  ++stack->depth;
}

void gles1_pop_matrix(gles_context& ctx) {
  gles1_matrix_stack* stack = gles1_select_matrix_stack(ctx);
  if (!stack || stack->depth == 1) return gles_set_error(ctx, GL_STACK_UNDERFLOW, Message::MatrixStackUnderflow);
  --stack->depth;
  current_to_change(ctx);
}

void gles1_load_identity(gles_context& ctx) { cmath_mat4_identity(current_to_change(ctx)); }
void gles1_load_matrixf(gles_context& ctx, const GLfloat* elements) { load(ctx, gles1_argument::vector(elements)); }
void gles1_load_matrixx(gles_context& ctx, const GLfixed* elements) {
  load(ctx, gles1_argument::vector(elements, gles_value_type::Fixed));
}
void gles1_mult_matrixf(gles_context& ctx, const GLfloat* elements) { multiply(ctx, gles1_argument::vector(elements)); }
void gles1_mult_matrixx(gles_context& ctx, const GLfixed* elements) {
  multiply(ctx, gles1_argument::vector(elements, gles_value_type::Fixed));
}

void gles1_translatef(gles_context& ctx, GLfloat x, GLfloat y, GLfloat z) { apply(ctx, cmath_mat4_translate, x, y, z); }
void gles1_scalef(gles_context& ctx, GLfloat x, GLfloat y, GLfloat z) { apply(ctx, cmath_mat4_scale, x, y, z); }

void gles1_rotatef(gles_context& ctx, GLfloat degrees, GLfloat x, GLfloat y, GLfloat z) {
  constexpr float kRadiansPerDegree = std::numbers::pi / 180;
  const cmath_vec3 axis = cmath_vec3_to_unit({x, y, z});
  apply(ctx, cmath_mat4_rotate, degrees * kRadiansPerDegree, axis[0], axis[1], axis[2]);
}

void gles1_frustumf(gles_context& ctx, GLfloat left, GLfloat right, GLfloat bottom, GLfloat top, GLfloat near,
                    GLfloat far) {
  if (near <= 0 || far <= 0 || left == right || bottom == top || near == far)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadFrustum);
  apply(ctx, cmath_mat4_frustum, left, right, bottom, top, near, far);
}

void gles1_orthof(gles_context& ctx, GLfloat left, GLfloat right, GLfloat bottom, GLfloat top, GLfloat near,
                  GLfloat far) {
  if (left == right || bottom == top || near == far) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadOrtho);
  apply(ctx, cmath_mat4_ortho, left, right, bottom, top, near, far);
}

void gles1_current_palette_matrix(gles_context& ctx, GLuint index) {
  if (index >= gles1_limits::kPaletteMatrices)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::PaletteIndexOutOfRange);
  ctx.fixed_function->matrices.palette_index = index;
}

void gles1_load_palette_from_modelview(gles_context& ctx) {
  gles1_matrix_state& state = ctx.fixed_function->matrices;
  state.palette[state.palette_index] = state.modelview.top();
}

GLbitfield gles1_query_matrixx(gles_context& ctx, GLfixed* mantissas, GLint* exponents) {
  constexpr BitField<GLfixed> kHighFraction{7, 16};
  constexpr BitField<uint8_t> kExponent{23, 8};
  constexpr GLint kExponentBias = 127;
  if (!mantissas || !exponents) return gles_refuse<GLbitfield>(ctx, GL_INVALID_VALUE, Message::NullOutput);
  GLbitfield invalid = 0;
  for (size_t i = 0; i < kElements; ++i) {
    const float element = current(ctx).elements[i];
    const uint32_t bits = std::bit_cast<uint32_t>(element);
    const GLfixed magnitude = 1 << kHighFraction.width | extract_bits(bits, kHighFraction.first, kHighFraction.width);
    mantissas[i] = std::signbit(element) ? -magnitude : magnitude;
    exponents[i] = kExponent.decode(bits) - kExponentBias;
    invalid |= GLbitfield{!std::isfinite(element)} << i;
  }
  return invalid;
}

}  // namespace quor
