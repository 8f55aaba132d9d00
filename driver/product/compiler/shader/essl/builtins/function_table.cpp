// One record for each family of overloads of a built-in function.
#include "compiler/shader/essl/builtins/function_table.h"

namespace quor::essl {
namespace {

using enum TypeKind;

// Describes the built-in functions of the shading language as constant data, from which overloads
// can be declared and looked up. Small helpers build a TypeCode, a compact pattern for one
// parameter or result; a BuiltinRecord joins a name, an operation, a result pattern and parameter
// patterns, and so can stand for a whole family of overloads. The records are gathered in tables
// by the conditions they share, and kGroups attaches a language version, an extension and a set of
// stages to each table. The data is constant throughout, and builtin_groups is the way in from
// outside.
constexpr TypeCode floats(uint8_t size) { return {Float, size}; }
constexpr TypeCode ints(uint8_t size) { return {Int, size}; }
// An unsigned type keeps the kind Int and differs from ints(size) by the flag alone, so code that
// looks only at the kind cannot tell uvec3 from ivec3.
constexpr TypeCode uints(uint8_t size) { return {Int, size, true}; }
// Takes its arguments in the order of the GLSL name, columns first: matrix(2, 3) is mat2x3, with
// columns = 2 and size = 3. The size field holds the length of one column, as it would for a
// vector, so swapping the arguments gives the transposed shape without any error.
constexpr TypeCode matrix(uint8_t columns, uint8_t rows) { return {.kind = Float, .size = rows, .columns = columns}; }
// Leaves any_scalar off, for a type wanted in one form: only(Sampler2D) matches sampler2D but not
// isampler2D or usampler2D.
constexpr TypeCode only(TypeKind kind) { return {kind}; }
// A pattern that covers the float, int and uint forms of a type together. The choice is made once
// for a record, so its any_scalar entries agree: with any_of(Sampler2D) as the parameter and
// kTexel as the result, isampler2D gives ivec4 and usampler2D gives uvec4.
constexpr TypeCode any_of(TypeKind kind, uint8_t size = 1) { return {.kind = kind, .size = size, .any_scalar = true}; }

constexpr TypeCode passed(TypeCode code, Flags<Direction> direction) {
  code.direction = direction;
  return code;
}
constexpr TypeCode out(TypeCode code) { return passed(code, Direction::Out); }
// Both bits are set because the old value matters: atomicAdd reads the memory it names and then
// writes it.
constexpr TypeCode inout(TypeCode code) { return passed(code, Direction::In | Direction::Out); }

// Replaces the qualifiers and does not add to them, so read_only(write_only(x)) would end as
// read-only; a pattern that needs both must ask for both at once, as any_access does.
constexpr TypeCode qualified(TypeCode code, Flags<TypeQualifier> qualifiers) {
  code.qualifiers = qualifiers;
  return code;
}
// In GLSL a parameter's memory qualifiers are those an argument may carry. imageLoad with a
// readonly parameter thus accepts an image declared readonly or with no qualifier, and rejects one
// declared writeonly.
constexpr TypeCode read_only(TypeCode code) { return qualified(code, TypeQualifier::ReadOnly); }
constexpr TypeCode write_only(TypeCode code) { return qualified(code, TypeQualifier::WriteOnly); }
// Naming both qualifiers makes the parameter the most permissive, not the strictest: imageSize
// touches no texel, so it takes an image whichever of the two it was declared with.
constexpr TypeCode any_access(TypeCode code) {
  return qualified(code, TypeQualifier::ReadOnly | TypeQualifier::WriteOnly);
}

// A size left open. It takes the same value throughout a record, so min on kGenFloat covers float,
// vec2, vec3 and vec4, but no call that mixes a vec2 with a vec3.
constexpr uint8_t kAny = TypeCode::kAnySize;
// Like kAny without the scalar. Records with a lone float beside a vector use it, because with
// kAny the scalar case of min(kVec, kFloat) would be min(float, float), which the kGenFloat record
// of min already gives.
constexpr uint8_t kAnyVector = TypeCode::kAnyVectorSize;

constexpr TypeCode kVoid;
constexpr TypeCode kFloat = floats(1), kVec2 = floats(2), kVec3 = floats(3), kVec4 = floats(4);
constexpr TypeCode kInt = ints(1), kIVec2 = ints(2), kIVec3 = ints(3);
constexpr TypeCode kUint = uints(1), kUVec2 = uints(2), kUVec3 = uints(3), kUVec4 = uints(4);
constexpr TypeCode kBool = {Bool}, kGenBool = {Bool, kAny}, kBVec = {Bool, kAnyVector};
constexpr TypeCode kGenFloat = floats(kAny), kGenInt = ints(kAny), kGenUint = uints(kAny);
constexpr TypeCode kVec = floats(kAnyVector), kIVec = ints(kAnyVector), kUVec = uints(kAnyVector);
// Columns and rows are both open yet mean square matrices: determinant and inverse exist for mat2,
// mat3 and mat4 alone, and matrixCompMult, outerProduct and transpose spell out their non-square
// shapes in further records.
constexpr TypeCode kMat = matrix(kAnyVector, kAnyVector);
constexpr TypeCode kScalar = any_of(Float), kTexel = any_of(Float, 4), kGenAny = any_of(Float, kAny);
constexpr TypeCode kInteger = any_of(Int);  // Leaves out the float form of its record.
// An ivec2[4], one offset for each of the four texels that textureGatherOffsets collects.
constexpr TypeCode kOffsets = {.kind = Int, .size = 2, .array_length = 4};
// Names the last field of a record so that a table row reads clearly. It marks functions that in
// GLSL take an optional trailing float bias, so one row can cover the call with and without it.
// Rows with an explicit level or gradients leave it off, since these already settle the level of
// detail.
constexpr bool kBias = true;

constexpr Stages kAllStages = UINT8_MAX;
constexpr Stages kVertex = stage_bit(ShaderKind::Vertex);
constexpr Stages kFragment = stage_bit(ShaderKind::Fragment);
constexpr Stages kCompute = stage_bit(ShaderKind::Compute);
constexpr Stages kTessControl = stage_bit(ShaderKind::TessControl);
constexpr Stages kGeometryStage = stage_bit(ShaderKind::Geometry);

// A name may stand in several records, and the parameters choose between them, sometimes with a
// different operation behind it: atan with one argument is Op::Atan and with two is Op::Atan2. The
// rows that pair kVec with kFloat let one scalar serve all components, so clamp(vec3, float,
// float) works without widening the bounds. In step and smoothstep the scalar edges come first, so
// there the vector is the last parameter.
constexpr BuiltinRecord kCommon[] = {
    {"radians", Op::Radians, kGenFloat, {kGenFloat}},
    {"degrees", Op::Degrees, kGenFloat, {kGenFloat}},
    {"sin", Op::Sin, kGenFloat, {kGenFloat}},
    {"cos", Op::Cos, kGenFloat, {kGenFloat}},
    {"tan", Op::Tan, kGenFloat, {kGenFloat}},
    {"asin", Op::Asin, kGenFloat, {kGenFloat}},
    {"acos", Op::Acos, kGenFloat, {kGenFloat}},
    {"atan", Op::Atan, kGenFloat, {kGenFloat}},
    {"exp", Op::Exp, kGenFloat, {kGenFloat}},
    {"log", Op::Log, kGenFloat, {kGenFloat}},
    {"exp2", Op::Exp2, kGenFloat, {kGenFloat}},
    {"log2", Op::Log2, kGenFloat, {kGenFloat}},
    {"sqrt", Op::Sqrt, kGenFloat, {kGenFloat}},
    {"inversesqrt", Op::InverseSqrt, kGenFloat, {kGenFloat}},
    {"abs", Op::Abs, kGenFloat, {kGenFloat}},
    {"sign", Op::Sign, kGenFloat, {kGenFloat}},
    {"floor", Op::Floor, kGenFloat, {kGenFloat}},
    {"ceil", Op::Ceil, kGenFloat, {kGenFloat}},
    {"fract", Op::Fract, kGenFloat, {kGenFloat}},
    {"normalize", Op::Normalize, kGenFloat, {kGenFloat}},
    {"atan", Op::Atan2, kGenFloat, {kGenFloat, kGenFloat}},
    {"pow", Op::Pow, kGenFloat, {kGenFloat, kGenFloat}},
    {"reflect", Op::Reflect, kGenFloat, {kGenFloat, kGenFloat}},
    {"mod", Op::Mod, kGenFloat, {kGenFloat, kGenFloat}},
    {"mod", Op::Mod, kVec, {kVec, kFloat}},
    {"min", Op::Min, kGenFloat, {kGenFloat, kGenFloat}},
    {"min", Op::Min, kVec, {kVec, kFloat}},
    {"max", Op::Max, kGenFloat, {kGenFloat, kGenFloat}},
    {"max", Op::Max, kVec, {kVec, kFloat}},
    {"clamp", Op::Clamp, kGenFloat, {kGenFloat, kGenFloat, kGenFloat}},
    {"clamp", Op::Clamp, kVec, {kVec, kFloat, kFloat}},
    {"mix", Op::Mix, kGenFloat, {kGenFloat, kGenFloat, kGenFloat}},
    {"mix", Op::Mix, kVec, {kVec, kVec, kFloat}},
    {"step", Op::Step, kGenFloat, {kGenFloat, kGenFloat}},
    {"step", Op::Step, kVec, {kFloat, kVec}},
    {"smoothstep", Op::SmoothStep, kGenFloat, {kGenFloat, kGenFloat, kGenFloat}},
    {"smoothstep", Op::SmoothStep, kVec, {kFloat, kFloat, kVec}},
    {"length", Op::VectorLength, kFloat, {kGenFloat}},
    {"distance", Op::Distance, kFloat, {kGenFloat, kGenFloat}},
    {"dot", Op::Dot, kFloat, {kGenFloat, kGenFloat}},
    {"cross", Op::Cross, kVec3, {kVec3, kVec3}},
    {"faceforward", Op::FaceForward, kGenFloat, {kGenFloat, kGenFloat, kGenFloat}},
    {"refract", Op::Refract, kGenFloat, {kGenFloat, kGenFloat, kFloat}},
    {"matrixCompMult", Op::MatrixCompMult, kMat, {kMat, kMat}},
    {"lessThan", Op::Less, kBVec, {kVec, kVec}},
    {"lessThan", Op::Less, kBVec, {kIVec, kIVec}},
    {"lessThanEqual", Op::LessEqual, kBVec, {kVec, kVec}},
    {"lessThanEqual", Op::LessEqual, kBVec, {kIVec, kIVec}},
    {"greaterThan", Op::Greater, kBVec, {kVec, kVec}},
    {"greaterThan", Op::Greater, kBVec, {kIVec, kIVec}},
    {"greaterThanEqual", Op::GreaterEqual, kBVec, {kVec, kVec}},
    {"greaterThanEqual", Op::GreaterEqual, kBVec, {kIVec, kIVec}},
    {"equal", Op::Equal, kBVec, {kVec, kVec}},
    {"equal", Op::Equal, kBVec, {kIVec, kIVec}},
    {"equal", Op::Equal, kBVec, {kBVec, kBVec}},
    {"notEqual", Op::NotEqual, kBVec, {kVec, kVec}},
    {"notEqual", Op::NotEqual, kBVec, {kIVec, kIVec}},
    {"notEqual", Op::NotEqual, kBVec, {kBVec, kBVec}},
    {"any", Op::Any, kBool, {kBVec}},
    {"all", Op::All, kBool, {kBVec}},
    {"not", Op::Not, kBVec, {kBVec}},
};

// The result is vec4 and the sampler a fixed kind, since version 1.00 has no integer samplers. The
// Proj forms divide by the last component of the coordinate: with a vec4 that is the fourth, and
// the third goes unused.
constexpr BuiltinRecord kTexture100[] = {
    {"texture2D", Op::Texture, kVec4, {only(Sampler2D), kVec2}, kBias},
    {"texture2DProj", Op::TextureProj, kVec4, {only(Sampler2D), kVec3}, kBias},
    {"texture2DProj", Op::TextureProj, kVec4, {only(Sampler2D), kVec4}, kBias},
    {"textureCube", Op::Texture, kVec4, {only(SamplerCube), kVec3}, kBias},
};

// Kept apart from kTexture100 because its group is limited to vertex shaders. A vertex shader has
// no derivatives to pick a level from, so the level is given outright as the last argument.
constexpr BuiltinRecord kTextureLod100[] = {
    {"texture2DLod", Op::TextureLod, kVec4, {only(Sampler2D), kVec2, kFloat}},
    {"texture2DProjLod", Op::TextureProjLod, kVec4, {only(Sampler2D), kVec3, kFloat}},
    {"texture2DProjLod", Op::TextureProjLod, kVec4, {only(Sampler2D), kVec4, kFloat}},
    {"textureCubeLod", Op::TextureLod, kVec4, {only(SamplerCube), kVec3, kFloat}},
};

// Adds to kCommon and does not replace it: abs, min and clamp have their float rows there, so only
// int and uint rows appear here, together with the uint comparisons. floatBitsToInt and
// floatBitsToUint share an operation because both keep the 32 bits as they are and differ in the
// result type alone. mix with a kGenBool picks each component from the second argument where true
// and from the first where false, with no blending. In outerProduct the first vector gives the
// rows: vec3 and vec2 make matrix(2, 3).
constexpr BuiltinRecord kCore300[] = {
    {"sinh", Op::Sinh, kGenFloat, {kGenFloat}},
    {"cosh", Op::Cosh, kGenFloat, {kGenFloat}},
    {"tanh", Op::Tanh, kGenFloat, {kGenFloat}},
    {"asinh", Op::Asinh, kGenFloat, {kGenFloat}},
    {"acosh", Op::Acosh, kGenFloat, {kGenFloat}},
    {"atanh", Op::Atanh, kGenFloat, {kGenFloat}},
    {"trunc", Op::Trunc, kGenFloat, {kGenFloat}},
    {"round", Op::Round, kGenFloat, {kGenFloat}},
    {"roundEven", Op::RoundEven, kGenFloat, {kGenFloat}},
    {"abs", Op::Abs, kGenInt, {kGenInt}},
    {"sign", Op::Sign, kGenInt, {kGenInt}},
    {"modf", Op::Modf, kGenFloat, {kGenFloat, out(kGenFloat)}},
    {"min", Op::Min, kGenInt, {kGenInt, kGenInt}},
    {"min", Op::Min, kIVec, {kIVec, kInt}},
    {"min", Op::Min, kGenUint, {kGenUint, kGenUint}},
    {"min", Op::Min, kUVec, {kUVec, kUint}},
    {"max", Op::Max, kGenInt, {kGenInt, kGenInt}},
    {"max", Op::Max, kIVec, {kIVec, kInt}},
    {"max", Op::Max, kGenUint, {kGenUint, kGenUint}},
    {"max", Op::Max, kUVec, {kUVec, kUint}},
    {"clamp", Op::Clamp, kGenInt, {kGenInt, kGenInt, kGenInt}},
    {"clamp", Op::Clamp, kIVec, {kIVec, kInt, kInt}},
    {"clamp", Op::Clamp, kGenUint, {kGenUint, kGenUint, kGenUint}},
    {"clamp", Op::Clamp, kUVec, {kUVec, kUint, kUint}},
    {"mix", Op::Mix, kGenFloat, {kGenFloat, kGenFloat, kGenBool}},
    {"isnan", Op::IsNan, kGenBool, {kGenFloat}},
    {"isinf", Op::IsInf, kGenBool, {kGenFloat}},
    {"floatBitsToInt", Op::FloatBitsToInt, kGenInt, {kGenFloat}},
    {"floatBitsToUint", Op::FloatBitsToInt, kGenUint, {kGenFloat}},
    {"intBitsToFloat", Op::IntBitsToFloat, kGenFloat, {kGenInt}},
    {"uintBitsToFloat", Op::IntBitsToFloat, kGenFloat, {kGenUint}},
    {"packSnorm2x16", Op::PackSnorm2x16, kUint, {kVec2}},
    {"packUnorm2x16", Op::PackUnorm2x16, kUint, {kVec2}},
    {"packHalf2x16", Op::PackHalf2x16, kUint, {kVec2}},
    {"unpackSnorm2x16", Op::UnpackSnorm2x16, kVec2, {kUint}},
    {"unpackUnorm2x16", Op::UnpackUnorm2x16, kVec2, {kUint}},
    {"unpackHalf2x16", Op::UnpackHalf2x16, kVec2, {kUint}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(2, 3), {matrix(2, 3), matrix(2, 3)}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(2, 4), {matrix(2, 4), matrix(2, 4)}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(3, 2), {matrix(3, 2), matrix(3, 2)}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(3, 4), {matrix(3, 4), matrix(3, 4)}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(4, 2), {matrix(4, 2), matrix(4, 2)}},
    {"matrixCompMult", Op::MatrixCompMult, matrix(4, 3), {matrix(4, 3), matrix(4, 3)}},
    {"outerProduct", Op::OuterProduct, kMat, {kVec, kVec}},
    {"outerProduct", Op::OuterProduct, matrix(2, 3), {kVec3, kVec2}},
    {"outerProduct", Op::OuterProduct, matrix(2, 4), {kVec4, kVec2}},
    {"outerProduct", Op::OuterProduct, matrix(3, 2), {kVec2, kVec3}},
    {"outerProduct", Op::OuterProduct, matrix(3, 4), {kVec4, kVec3}},
    {"outerProduct", Op::OuterProduct, matrix(4, 2), {kVec2, kVec4}},
    {"outerProduct", Op::OuterProduct, matrix(4, 3), {kVec3, kVec4}},
    {"transpose", Op::Transpose, kMat, {kMat}},
    {"transpose", Op::Transpose, matrix(2, 3), {matrix(3, 2)}},
    {"transpose", Op::Transpose, matrix(2, 4), {matrix(4, 2)}},
    {"transpose", Op::Transpose, matrix(3, 2), {matrix(2, 3)}},
    {"transpose", Op::Transpose, matrix(3, 4), {matrix(4, 3)}},
    {"transpose", Op::Transpose, matrix(4, 2), {matrix(2, 4)}},
    {"transpose", Op::Transpose, matrix(4, 3), {matrix(3, 4)}},
    {"determinant", Op::Determinant, kFloat, {kMat}},
    {"inverse", Op::Inverse, kMat, {kMat}},
    {"lessThan", Op::Less, kBVec, {kUVec, kUVec}},
    {"lessThanEqual", Op::LessEqual, kBVec, {kUVec, kUVec}},
    {"greaterThan", Op::Greater, kBVec, {kUVec, kUVec}},
    {"greaterThanEqual", Op::GreaterEqual, kBVec, {kUVec, kUVec}},
    {"equal", Op::Equal, kBVec, {kUVec, kUVec}},
    {"notEqual", Op::NotEqual, kBVec, {kUVec, kUVec}},
};

// Rows with any_of and kTexel serve three sampler types each, while a shadow sampler is given with
// only and its lookups return the float result of the comparison. The reference depth travels in
// the coordinate, so sampler2DShadow takes a vec3 where sampler2D takes a vec2. Offsets and
// gradients leave out the array layer: a sampler2DArray has a vec3 coordinate but an ivec2 offset
// and vec2 gradients. The gradients of a cube are vec3, since its coordinate is a direction.
constexpr BuiltinRecord kTexture300[] = {
    {"textureSize", Op::TextureSize, kIVec2, {any_of(Sampler2D), kInt}},
    {"textureSize", Op::TextureSize, kIVec3, {any_of(Sampler3D), kInt}},
    {"textureSize", Op::TextureSize, kIVec2, {any_of(SamplerCube), kInt}},
    {"textureSize", Op::TextureSize, kIVec3, {any_of(Sampler2DArray), kInt}},
    {"textureSize", Op::TextureSize, kIVec2, {only(Sampler2DShadow), kInt}},
    {"textureSize", Op::TextureSize, kIVec2, {only(SamplerCubeShadow), kInt}},
    {"textureSize", Op::TextureSize, kIVec3, {only(Sampler2DArrayShadow), kInt}},
    {"texture", Op::Texture, kTexel, {any_of(Sampler2D), kVec2}, kBias},
    {"texture", Op::Texture, kTexel, {any_of(Sampler3D), kVec3}, kBias},
    {"texture", Op::Texture, kTexel, {any_of(SamplerCube), kVec3}, kBias},
    {"texture", Op::Texture, kTexel, {any_of(Sampler2DArray), kVec3}, kBias},
    {"texture", Op::Texture, kFloat, {only(Sampler2DShadow), kVec3}, kBias},
    {"texture", Op::Texture, kFloat, {only(SamplerCubeShadow), kVec4}, kBias},
    {"texture", Op::Texture, kFloat, {only(Sampler2DArrayShadow), kVec4}},
    {"textureProj", Op::TextureProj, kTexel, {any_of(Sampler2D), kVec3}, kBias},
    {"textureProj", Op::TextureProj, kTexel, {any_of(Sampler2D), kVec4}, kBias},
    {"textureProj", Op::TextureProj, kTexel, {any_of(Sampler3D), kVec4}, kBias},
    {"textureProj", Op::TextureProj, kFloat, {only(Sampler2DShadow), kVec4}, kBias},
    {"textureLod", Op::TextureLod, kTexel, {any_of(Sampler2D), kVec2, kFloat}},
    {"textureLod", Op::TextureLod, kTexel, {any_of(Sampler3D), kVec3, kFloat}},
    {"textureLod", Op::TextureLod, kTexel, {any_of(SamplerCube), kVec3, kFloat}},
    {"textureLod", Op::TextureLod, kTexel, {any_of(Sampler2DArray), kVec3, kFloat}},
    {"textureLod", Op::TextureLod, kFloat, {only(Sampler2DShadow), kVec3, kFloat}},
    {"textureOffset", Op::TextureOffset, kTexel, {any_of(Sampler2D), kVec2, kIVec2}, kBias},
    {"textureOffset", Op::TextureOffset, kTexel, {any_of(Sampler3D), kVec3, kIVec3}, kBias},
    {"textureOffset", Op::TextureOffset, kTexel, {any_of(Sampler2DArray), kVec3, kIVec2}, kBias},
    {"textureOffset", Op::TextureOffset, kFloat, {only(Sampler2DShadow), kVec3, kIVec2}, kBias},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(Sampler2D), kIVec2, kInt}},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(Sampler3D), kIVec3, kInt}},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(Sampler2DArray), kIVec3, kInt}},
    {"texelFetchOffset", Op::TexelFetchOffset, kTexel, {any_of(Sampler2D), kIVec2, kInt, kIVec2}},
    {"texelFetchOffset", Op::TexelFetchOffset, kTexel, {any_of(Sampler3D), kIVec3, kInt, kIVec3}},
    {"texelFetchOffset", Op::TexelFetchOffset, kTexel, {any_of(Sampler2DArray), kIVec3, kInt, kIVec2}},
    {"textureProjOffset", Op::TextureProjOffset, kTexel, {any_of(Sampler2D), kVec3, kIVec2}, kBias},
    {"textureProjOffset", Op::TextureProjOffset, kTexel, {any_of(Sampler2D), kVec4, kIVec2}, kBias},
    {"textureProjOffset", Op::TextureProjOffset, kTexel, {any_of(Sampler3D), kVec4, kIVec3}, kBias},
    {"textureProjOffset", Op::TextureProjOffset, kFloat, {only(Sampler2DShadow), kVec4, kIVec2}, kBias},
    {"textureLodOffset", Op::TextureLodOffset, kTexel, {any_of(Sampler2D), kVec2, kFloat, kIVec2}},
    {"textureLodOffset", Op::TextureLodOffset, kTexel, {any_of(Sampler3D), kVec3, kFloat, kIVec3}},
    {"textureLodOffset", Op::TextureLodOffset, kTexel, {any_of(Sampler2DArray), kVec3, kFloat, kIVec2}},
    {"textureLodOffset", Op::TextureLodOffset, kFloat, {only(Sampler2DShadow), kVec3, kFloat, kIVec2}},
    {"textureProjLod", Op::TextureProjLod, kTexel, {any_of(Sampler2D), kVec3, kFloat}},
    {"textureProjLod", Op::TextureProjLod, kTexel, {any_of(Sampler2D), kVec4, kFloat}},
    {"textureProjLod", Op::TextureProjLod, kTexel, {any_of(Sampler3D), kVec4, kFloat}},
    {"textureProjLod", Op::TextureProjLod, kFloat, {only(Sampler2DShadow), kVec4, kFloat}},
    {"textureProjLodOffset", Op::TextureProjLodOffset, kTexel, {any_of(Sampler2D), kVec3, kFloat, kIVec2}},
    {"textureProjLodOffset", Op::TextureProjLodOffset, kTexel, {any_of(Sampler2D), kVec4, kFloat, kIVec2}},
    {"textureProjLodOffset", Op::TextureProjLodOffset, kTexel, {any_of(Sampler3D), kVec4, kFloat, kIVec3}},
    {"textureProjLodOffset", Op::TextureProjLodOffset, kFloat, {only(Sampler2DShadow), kVec4, kFloat, kIVec2}},
    {"textureGrad", Op::TextureGrad, kTexel, {any_of(Sampler2D), kVec2, kVec2, kVec2}},
    {"textureGrad", Op::TextureGrad, kTexel, {any_of(Sampler3D), kVec3, kVec3, kVec3}},
    {"textureGrad", Op::TextureGrad, kTexel, {any_of(SamplerCube), kVec3, kVec3, kVec3}},
    {"textureGrad", Op::TextureGrad, kTexel, {any_of(Sampler2DArray), kVec3, kVec2, kVec2}},
    {"textureGrad", Op::TextureGrad, kFloat, {only(Sampler2DShadow), kVec3, kVec2, kVec2}},
    {"textureGrad", Op::TextureGrad, kFloat, {only(SamplerCubeShadow), kVec4, kVec3, kVec3}},
    {"textureGrad", Op::TextureGrad, kFloat, {only(Sampler2DArrayShadow), kVec4, kVec2, kVec2}},
    {"textureGradOffset", Op::TextureGradOffset, kTexel, {any_of(Sampler2D), kVec2, kVec2, kVec2, kIVec2}},
    {"textureGradOffset", Op::TextureGradOffset, kTexel, {any_of(Sampler3D), kVec3, kVec3, kVec3, kIVec3}},
    {"textureGradOffset", Op::TextureGradOffset, kTexel, {any_of(Sampler2DArray), kVec3, kVec2, kVec2, kIVec2}},
    {"textureGradOffset", Op::TextureGradOffset, kFloat, {only(Sampler2DShadow), kVec3, kVec2, kVec2, kIVec2}},
    {"textureGradOffset", Op::TextureGradOffset, kFloat, {only(Sampler2DArrayShadow), kVec4, kVec2, kVec2, kIVec2}},
    {"textureProjGrad", Op::TextureProjGrad, kTexel, {any_of(Sampler2D), kVec3, kVec2, kVec2}},
    {"textureProjGrad", Op::TextureProjGrad, kTexel, {any_of(Sampler2D), kVec4, kVec2, kVec2}},
    {"textureProjGrad", Op::TextureProjGrad, kTexel, {any_of(Sampler3D), kVec4, kVec3, kVec3}},
    {"textureProjGrad", Op::TextureProjGrad, kFloat, {only(Sampler2DShadow), kVec4, kVec2, kVec2}},
    {"textureProjGradOffset", Op::TextureProjGradOffset, kTexel, {any_of(Sampler2D), kVec3, kVec2, kVec2, kIVec2}},
    {"textureProjGradOffset", Op::TextureProjGradOffset, kTexel, {any_of(Sampler2D), kVec4, kVec2, kVec2, kIVec2}},
    {"textureProjGradOffset", Op::TextureProjGradOffset, kTexel, {any_of(Sampler3D), kVec4, kVec3, kVec3, kIVec3}},
    {"textureProjGradOffset", Op::TextureProjGradOffset, kFloat, {only(Sampler2DShadow), kVec4, kVec2, kVec2, kIVec2}},
};

// Listed twice in kGroups, once for 1.00 under its extension and once for 3.00 onward without one.
// Both are limited to fragment shaders, since a derivative is the difference between neighbouring
// fragments.
constexpr BuiltinRecord kDerivatives[] = {
    {"dFdx", Op::DFdx, kGenFloat, {kGenFloat}},
    {"dFdy", Op::DFdy, kGenFloat, {kGenFloat}},
    {"fwidth", Op::Fwidth, kGenFloat, {kGenFloat}},
};

// In texelFetch on a multisampled sampler the last int is a sample number, not a level, and
// textureSize takes no level there. textureGather with a trailing int chooses the component to
// collect; without it the first is collected. On a shadow sampler the reference depth is a
// separate float, and the vec4 holds one comparison for each of four texels. bitCount, findLSB and
// findMSB return int even for uint, which leaves room for the -1 that findLSB and findMSB give for
// 0. umulExtended and imulExtended share an operation and differ in their parameter types.
constexpr BuiltinRecord kCore310[] = {
    {"mix", Op::Mix, kGenInt, {kGenInt, kGenInt, kGenBool}},
    {"mix", Op::Mix, kGenUint, {kGenUint, kGenUint, kGenBool}},
    {"mix", Op::Mix, kGenBool, {kGenBool, kGenBool, kGenBool}},
    {"frexp", Op::Frexp, kGenFloat, {kGenFloat, out(kGenInt)}},
    {"ldexp", Op::Ldexp, kGenFloat, {kGenFloat, kGenInt}},
    {"packUnorm4x8", Op::PackUnorm4x8, kUint, {kVec4}},
    {"packSnorm4x8", Op::PackSnorm4x8, kUint, {kVec4}},
    {"unpackUnorm4x8", Op::UnpackUnorm4x8, kVec4, {kUint}},
    {"unpackSnorm4x8", Op::UnpackSnorm4x8, kVec4, {kUint}},
    {"bitfieldExtract", Op::BitfieldExtract, kGenInt, {kGenInt, kInt, kInt}},
    {"bitfieldExtract", Op::BitfieldExtract, kGenUint, {kGenUint, kInt, kInt}},
    {"bitfieldInsert", Op::BitfieldInsert, kGenInt, {kGenInt, kGenInt, kInt, kInt}},
    {"bitfieldInsert", Op::BitfieldInsert, kGenUint, {kGenUint, kGenUint, kInt, kInt}},
    {"bitfieldReverse", Op::BitfieldReverse, kGenInt, {kGenInt}},
    {"bitfieldReverse", Op::BitfieldReverse, kGenUint, {kGenUint}},
    {"bitCount", Op::BitCount, kGenInt, {kGenInt}},
    {"bitCount", Op::BitCount, kGenInt, {kGenUint}},
    {"findLSB", Op::FindLsb, kGenInt, {kGenInt}},
    {"findLSB", Op::FindLsb, kGenInt, {kGenUint}},
    {"findMSB", Op::FindMsb, kGenInt, {kGenInt}},
    {"findMSB", Op::FindMsb, kGenInt, {kGenUint}},
    {"uaddCarry", Op::UaddCarry, kGenUint, {kGenUint, kGenUint, out(kGenUint)}},
    {"usubBorrow", Op::UsubBorrow, kGenUint, {kGenUint, kGenUint, out(kGenUint)}},
    {"umulExtended", Op::MulExtended, kVoid, {kGenUint, kGenUint, out(kGenUint), out(kGenUint)}},
    {"imulExtended", Op::MulExtended, kVoid, {kGenInt, kGenInt, out(kGenInt), out(kGenInt)}},
    {"textureSize", Op::TextureSize, kIVec2, {any_of(Sampler2DMS)}},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(Sampler2DMS), kIVec2, kInt}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(Sampler2D), kVec2}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(Sampler2D), kVec2, kInt}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(Sampler2DArray), kVec3}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(Sampler2DArray), kVec3, kInt}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(SamplerCube), kVec3}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(SamplerCube), kVec3, kInt}},
    {"textureGather", Op::TextureGather, kVec4, {only(Sampler2DShadow), kVec2, kFloat}},
    {"textureGather", Op::TextureGather, kVec4, {only(Sampler2DArrayShadow), kVec3, kFloat}},
    {"textureGather", Op::TextureGather, kVec4, {only(SamplerCubeShadow), kVec3, kFloat}},
    {"textureGatherOffset", Op::TextureGatherOffset, kTexel, {any_of(Sampler2D), kVec2, kIVec2}},
    {"textureGatherOffset", Op::TextureGatherOffset, kTexel, {any_of(Sampler2D), kVec2, kIVec2, kInt}},
    {"textureGatherOffset", Op::TextureGatherOffset, kTexel, {any_of(Sampler2DArray), kVec3, kIVec2}},
    {"textureGatherOffset", Op::TextureGatherOffset, kTexel, {any_of(Sampler2DArray), kVec3, kIVec2, kInt}},
    {"textureGatherOffset", Op::TextureGatherOffset, kVec4, {only(Sampler2DShadow), kVec2, kFloat, kIVec2}},
    {"textureGatherOffset", Op::TextureGatherOffset, kVec4, {only(Sampler2DArrayShadow), kVec3, kFloat, kIVec2}},
    {"atomicCounter", Op::AtomicCounter, kUint, {only(AtomicUint)}},
    {"atomicCounterIncrement", Op::AtomicCounterIncrement, kUint, {only(AtomicUint)}},
    {"atomicCounterDecrement", Op::AtomicCounterDecrement, kUint, {only(AtomicUint)}},
    {"atomicAdd", Op::AtomicAdd, kInteger, {inout(kInteger), kInteger}},
    {"atomicAnd", Op::AtomicAnd, kInteger, {inout(kInteger), kInteger}},
    {"atomicMax", Op::AtomicMax, kInteger, {inout(kInteger), kInteger}},
    {"atomicMin", Op::AtomicMin, kInteger, {inout(kInteger), kInteger}},
    {"atomicOr", Op::AtomicOr, kInteger, {inout(kInteger), kInteger}},
    {"atomicExchange", Op::AtomicExchange, kInteger, {inout(kInteger), kInteger}},
    {"atomicXor", Op::AtomicXor, kInteger, {inout(kInteger), kInteger}},
    {"atomicCompSwap", Op::AtomicCompSwap, kInteger, {inout(kInteger), kInteger, kInteger}},
    {"imageSize", Op::ImageSize, kIVec2, {any_access(any_of(Image2D))}},
    {"imageSize", Op::ImageSize, kIVec3, {any_access(any_of(Image3D))}},
    {"imageSize", Op::ImageSize, kIVec2, {any_access(any_of(ImageCube))}},
    {"imageSize", Op::ImageSize, kIVec3, {any_access(any_of(Image2DArray))}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(Image2D)), kIVec2}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(Image3D)), kIVec3}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(ImageCube)), kIVec3}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(Image2DArray)), kIVec3}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(Image2D)), kIVec2, kTexel}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(Image3D)), kIVec3, kTexel}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(ImageCube)), kIVec3, kTexel}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(Image2DArray)), kIVec3, kTexel}},
    {"memoryBarrier", Op::MemoryBarrier, kVoid, {}},
    {"memoryBarrierAtomicCounter", Op::MemoryBarrierAtomicCounter, kVoid, {}},
    {"memoryBarrierBuffer", Op::MemoryBarrierBuffer, kVoid, {}},
    {"memoryBarrierImage", Op::MemoryBarrierImage, kVoid, {}},
};

constexpr BuiltinRecord kComputeBarriers[] = {
    {"barrier", Op::Barrier, kVoid, {}},
    {"memoryBarrierShared", Op::MemoryBarrierShared, kVoid, {}},
    {"groupMemoryBarrier", Op::GroupMemoryBarrier, kVoid, {}},
};

// Repeats barrier instead of widening the mask of kComputeBarriers: tessellation control shaders
// need an extension that compute shaders do not, and they must not get memoryBarrierShared or
// groupMemoryBarrier.
constexpr BuiltinRecord kPatchBarrier[] = {
    {"barrier", Op::Barrier, kVoid, {}},
};

constexpr BuiltinRecord kGeometry[] = {
    {"EmitVertex", Op::EmitVertex, kVoid, {}},
    {"EndPrimitive", Op::EndPrimitive, kVoid, {}},
};

// The offsets come before the optional component, and on a shadow sampler the reference depth
// comes before the offsets.
constexpr BuiltinRecord kGpuShader5[] = {
    {"fma", Op::Fma, kGenFloat, {kGenFloat, kGenFloat, kGenFloat}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kTexel, {any_of(Sampler2D), kVec2, kOffsets}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kTexel, {any_of(Sampler2D), kVec2, kOffsets, kInt}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kTexel, {any_of(Sampler2DArray), kVec3, kOffsets}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kTexel, {any_of(Sampler2DArray), kVec3, kOffsets, kInt}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kVec4, {only(Sampler2DShadow), kVec2, kFloat, kOffsets}},
    {"textureGatherOffsets", Op::TextureGatherOffsets, kVec4, {only(Sampler2DArrayShadow), kVec3, kFloat, kOffsets}},
};

// Each operation has a row for each of six image shapes, and the coordinate type follows the
// shape: ivec2 for a flat image, int for a buffer and ivec3 for the rest, where a cube uses the
// third component for its face. The image pattern and kInteger share one scalar choice, so an
// iimage2D takes and returns int. imageAtomicExchange uses kScalar instead and so gains a float
// form. The image parameters carry no access qualifier, so an image declared readonly or writeonly
// does not fit: an atomic both reads and writes.
constexpr BuiltinRecord kImageAtomics[] = {
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicAdd", Op::ImageAtomicAdd, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicAnd", Op::ImageAtomicAnd, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicMax", Op::ImageAtomicMax, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicMin", Op::ImageAtomicMin, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicOr", Op::ImageAtomicOr, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(Image2D), kIVec2, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(Image3D), kIVec3, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(ImageCube), kIVec3, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(Image2DArray), kIVec3, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(ImageBuffer), kInt, kInteger}},
    {"imageAtomicXor", Op::ImageAtomicXor, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(Image2D), kIVec2, kScalar}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(Image3D), kIVec3, kScalar}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(ImageCube), kIVec3, kScalar}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(Image2DArray), kIVec3, kScalar}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(ImageBuffer), kInt, kScalar}},
    {"imageAtomicExchange", Op::ImageAtomicExchange, kScalar, {any_of(ImageCubeArray), kIVec3, kScalar}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(Image2D), kIVec2, kInteger, kInteger}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(Image3D), kIVec3, kInteger, kInteger}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(ImageCube), kIVec3, kInteger, kInteger}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(Image2DArray), kIVec3, kInteger, kInteger}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(ImageBuffer), kInt, kInteger, kInteger}},
    {"imageAtomicCompSwap", Op::ImageAtomicCompSwap, kInteger, {any_of(ImageCubeArray), kIVec3, kInteger, kInteger}},
};

// A buffer has one dimension and no mipmap levels, so size and position are a plain int and
// texelFetch has no level argument, unlike the 2D rows of kTexture300.
constexpr BuiltinRecord kTextureBuffer[] = {
    {"textureSize", Op::TextureSize, kInt, {any_of(SamplerBuffer)}},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(SamplerBuffer), kInt}},
    {"imageSize", Op::ImageSize, kInt, {any_access(any_of(ImageBuffer))}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(ImageBuffer)), kInt}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(ImageBuffer)), kInt, kTexel}},
};

// A cube array uses up the vec4 with a direction and a layer, so the shadow form of texture takes
// its reference depth as a third argument. For images, layer and face share the third component of
// the ivec3, as layer times 6 plus face: face 2 of layer 3 is 20.
constexpr BuiltinRecord kCubeMapArray[] = {
    {"textureSize", Op::TextureSize, kIVec3, {any_of(SamplerCubeArray), kInt}},
    {"textureSize", Op::TextureSize, kIVec3, {only(SamplerCubeArrayShadow), kInt}},
    {"texture", Op::Texture, kTexel, {any_of(SamplerCubeArray), kVec4}, kBias},
    {"texture", Op::Texture, kFloat, {only(SamplerCubeArrayShadow), kVec4, kFloat}},
    {"textureLod", Op::TextureLod, kTexel, {any_of(SamplerCubeArray), kVec4, kFloat}},
    {"textureGrad", Op::TextureGrad, kTexel, {any_of(SamplerCubeArray), kVec4, kVec3, kVec3}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(SamplerCubeArray), kVec4}},
    {"textureGather", Op::TextureGather, kTexel, {any_of(SamplerCubeArray), kVec4, kInt}},
    {"textureGather", Op::TextureGather, kVec4, {only(SamplerCubeArrayShadow), kVec4, kFloat}},
    {"imageSize", Op::ImageSize, kIVec3, {any_access(any_of(ImageCubeArray))}},
    {"imageLoad", Op::ImageLoad, kTexel, {read_only(any_of(ImageCubeArray)), kIVec3}},
    {"imageStore", Op::ImageStore, kVoid, {write_only(any_of(ImageCubeArray)), kIVec3, kTexel}},
};

// Mirrors the Sampler2DMS rows of kCore310 with a layer added: the size gains a third component
// and the position becomes an ivec3. The last int is again a sample number.
constexpr BuiltinRecord kMultisampleArray[] = {
    {"textureSize", Op::TextureSize, kIVec3, {any_of(Sampler2DMSArray)}},
    {"texelFetch", Op::TexelFetch, kTexel, {any_of(Sampler2DMSArray), kIVec3, kInt}},
};

// The first argument has to name a fragment input, since the function evaluates that input anew at
// another place and its current value would not be enough. A record can express the type of the
// argument but not this rule.
constexpr BuiltinRecord kInterpolation[] = {
    {"interpolateAtCentroid", Op::InterpolateAtCentroid, kGenFloat, {kGenFloat}},
    {"interpolateAtSample", Op::InterpolateAtSample, kGenFloat, {kGenFloat, kInt}},
    {"interpolateAtOffset", Op::InterpolateAtOffset, kGenFloat, {kGenFloat, kVec2}},
};

// Shares its extension with kTexture3DLod and is split from it because the explicit levels are for
// vertex shaders alone. A projected 3D coordinate needs a fourth component as the divisor, so
// there is a vec4 form and no other.
constexpr BuiltinRecord kTexture3D[] = {
    {"texture3D", Op::Texture, kVec4, {only(Sampler3D), kVec3}, kBias},
    {"texture3DProj", Op::TextureProj, kVec4, {only(Sampler3D), kVec4}, kBias},
};

constexpr BuiltinRecord kTexture3DLod[] = {
    {"texture3DLod", Op::TextureLod, kVec4, {only(Sampler3D), kVec3, kFloat}},
    {"texture3DProjLod", Op::TextureProjLod, kVec4, {only(Sampler3D), kVec4, kFloat}},
};

// The third component of the coordinate is the depth to compare with; in the Proj form the fourth
// divides it along with the other two. The result is a single float, unlike the vec4 of texture2D.
constexpr BuiltinRecord kShadow100[] = {
    {"shadow2DEXT", Op::Texture, kFloat, {only(Sampler2DShadow), kVec3}},
    {"shadow2DProjEXT", Op::TextureProj, kFloat, {only(Sampler2DShadow), kVec4}},
};

// Reuses the names of kTexture100 for another sampler type, so the argument picks the overload. No
// bias and no Lod forms are given: an external image has a single level.
constexpr BuiltinRecord kExternal100[] = {
    {"texture2D", Op::Texture, kVec4, {only(SamplerExternal), kVec2}},
    {"texture2DProj", Op::TextureProj, kVec4, {only(SamplerExternal), kVec3}},
    {"texture2DProj", Op::TextureProj, kVec4, {only(SamplerExternal), kVec4}},
};

constexpr BuiltinRecord kExternal300[] = {
    {"textureSize", Op::TextureSize, kIVec2, {only(SamplerExternal), kInt}},
    {"texture", Op::Texture, kVec4, {only(SamplerExternal), kVec2}, kBias},
    {"textureProj", Op::TextureProj, kVec4, {only(SamplerExternal), kVec3}, kBias},
    {"textureProj", Op::TextureProj, kVec4, {only(SamplerExternal), kVec4}, kBias},
    {"texelFetch", Op::TexelFetch, kVec4, {only(SamplerExternal), kIVec2, kInt}},
};

// The sampler rows match those of kExternal300 one for one with another sampler type, so a change
// to one table usually concerns the other. The two conversions take the colour standard as a typed
// constant: itu_601, itu_601_full_range or itu_709, which constants.cpp declares under the same
// extension.
constexpr BuiltinRecord kYuv[] = {
    {"textureSize", Op::TextureSize, kIVec2, {only(SamplerExternalY2Y), kInt}},
    {"texture", Op::Texture, kVec4, {only(SamplerExternalY2Y), kVec2}, kBias},
    {"textureProj", Op::TextureProj, kVec4, {only(SamplerExternalY2Y), kVec3}, kBias},
    {"textureProj", Op::TextureProj, kVec4, {only(SamplerExternalY2Y), kVec4}, kBias},
    {"texelFetch", Op::TexelFetch, kVec4, {only(SamplerExternalY2Y), kIVec2, kInt}},
    {"rgb_2_yuv", Op::RgbToYuv, kVec3, {kVec3, only(YuvStandard)}},
    {"yuv_2_rgb", Op::YuvToRgb, kVec3, {kVec3, only(YuvStandard)}},
};

constexpr BuiltinRecord kJump[] = {
    {"jumpOXU", Op::Jump, kVoid, {kUVec4, kUint}},
};

constexpr BuiltinRecord kAllSamplesEqual[] = {
    {"all_samples_equal", Op::AllSamplesEqual, kBool, {kInt}},
};

// Adds to the imageStore rows of kCore310 a form whose value is a lone float, not a four-component
// texel. With only in place of any_of, iimage2D and uimage2D get no such overload.
constexpr BuiltinRecord kInternal[] = {
    {"imageStore", Op::ImageStore, kVoid, {write_only(only(Image2D)), kIVec2, kFloat}},
};

// kGenAny on both sides makes the result the same type as the first argument: an ivec3 gives back
// an ivec3. The table is apart from kExplicitStore because vertex shaders may load but not store.
constexpr BuiltinRecord kExplicitLoad[] = {
    {"loadExplicitOXU", Op::LoadExplicit, kGenAny, {kGenAny, kUint}},
};

// The first and third parameters are the same open type, so the value must match what it is stored
// to; a vec2 with an ivec2 fits no overload.
constexpr BuiltinRecord kExplicitStore[] = {
    {"storeExplicitOXU", Op::StoreExplicit, kVoid, {kGenAny, kUint, kGenAny}},
};

// The result has as many components as the named format has channels. Each format needs an
// operation of its own, because all three rows take two ints and the parameters cannot tell them
// apart.
constexpr BuiltinRecord kTileReads[] = {
    {"tileBufferReadRGBA16OXU", Op::TileReadRgba16, kVec4, {kInt, kInt}},
    {"tileBufferReadRGBA32OXU", Op::TileReadRgba32, kVec4, {kInt, kInt}},
    {"tileBufferReadRG11B10OXU", Op::TileReadRg11b10, kVec3, {kInt, kInt}},
};

constexpr BuiltinRecord kSharedExponentRead[] = {
    {"tileBufferReadRGB9E5OXU", Op::TileReadRgb9e5, kVec3, {kInt, kInt}},
};

// Rows under one name share an operation, so the sizes of parameter and result tell the forms
// apart. packedNarrow32To16 halves the number of words: a uvec2 becomes one uint, a uvec4 a uvec2.
// packedZeroExtend16To32 goes the other way and doubles it. Between 32 and 8 bits the ratio is
// four, so those rows pair a uvec4 with one uint.
constexpr BuiltinRecord kPackedArithmetic[] = {
    {"packedFma2x16", Op::PackedFma2x16, kGenUint, {kGenUint, kGenUint, kGenUint}},
    {"packedSub2x16", Op::PackedSub2x16, kGenUint, {kGenUint, kGenUint}},
    {"packedSwizzle2x16", Op::PackedSwizzle2x16, kGenUint, {kGenUint, kInt}},
    {"packedNarrow32To16", Op::PackedNarrow32To16, kUint, {kUVec2}},
    {"packedNarrow32To16", Op::PackedNarrow32To16, kUVec2, {kUVec4}},
    {"packedNarrow32To8", Op::PackedNarrow32To8, kUint, {kUVec4}},
    {"packedZeroExtend16To32", Op::PackedZeroExtend16To32, kUVec2, {kUint}},
    {"packedZeroExtend16To32", Op::PackedZeroExtend16To32, kUVec4, {kUVec2}},
    {"packedZeroExtend8To32", Op::PackedZeroExtend8To32, kUVec4, {kUint}},
};

// The loads share one operation and the stores another, so only the name and the types carry the
// width: load96OXU returns a uvec3, 3 x 32 = 96 bits, and store96OXU takes one. Each width comes
// in two forms, with or without a uint after the leading uvec2. For store32OXU that uint has the
// same type as the value, so the number of arguments separates the forms; the value is the last
// argument in both.
constexpr BuiltinRecord kExplicitMemory[] = {
    {"load32OXU", Op::LoadMemory, kUint, {kUVec2}},
    {"load32OXU", Op::LoadMemory, kUint, {kUVec2, kUint}},
    {"load64OXU", Op::LoadMemory, kUVec2, {kUVec2}},
    {"load64OXU", Op::LoadMemory, kUVec2, {kUVec2, kUint}},
    {"load96OXU", Op::LoadMemory, kUVec3, {kUVec2}},
    {"load96OXU", Op::LoadMemory, kUVec3, {kUVec2, kUint}},
    {"load128OXU", Op::LoadMemory, kUVec4, {kUVec2}},
    {"load128OXU", Op::LoadMemory, kUVec4, {kUVec2, kUint}},
    {"store32OXU", Op::StoreMemory, kVoid, {kUVec2, kUint}},
    {"store32OXU", Op::StoreMemory, kVoid, {kUVec2, kUint, kUint}},
    {"store64OXU", Op::StoreMemory, kVoid, {kUVec2, kUVec2}},
    {"store64OXU", Op::StoreMemory, kVoid, {kUVec2, kUint, kUVec2}},
    {"store96OXU", Op::StoreMemory, kVoid, {kUVec2, kUVec3}},
    {"store96OXU", Op::StoreMemory, kVoid, {kUVec2, kUint, kUVec3}},
    {"store128OXU", Op::StoreMemory, kVoid, {kUVec2, kUVec4}},
    {"store128OXU", Op::StoreMemory, kVoid, {kUVec2, kUint, kUVec4}},
};

// In a table of its own because it is for fragment shaders alone, while the other accesses under
// the same extension also serve compute shaders.
constexpr BuiltinRecord kStoreLoadConvert[] = {
    {"storeLoadConvertOXU", Op::StoreLoadConvert, kVec4, {kUint, kUint, kVec4}},
};

// Each row gives a version range, an extension, a stage mask and a table, and the table counts
// only where all three conditions hold. Where a table is listed twice the versions must not
// overlap, or its overloads would be declared twice: kDerivatives appears once from 3.00 and once
// for 1.00 alone. A new table has no effect until it has a row here, since the tables are private
// to this file. Where two groups use one name, as barrier does for compute and tessellation
// control, their conditions or parameters have to keep the overloads distinct.
constexpr BuiltinGroup kGroups[] = {
    {kAlways, Extension::None, kAllStages, kCommon},
    {kOnly100, Extension::None, kAllStages, kTexture100},
    {kOnly100, Extension::None, kVertex, kTextureLod100},
    {kFrom300, Extension::None, kAllStages, kCore300},
    {kFrom300, Extension::None, kAllStages, kTexture300},
    {kFrom300, Extension::None, kFragment, kDerivatives},
    {kOnly100, Extension::StandardDerivatives, kFragment, kDerivatives},
    {kFrom310, Extension::None, kAllStages, kCore310},
    {kFrom310, Extension::None, kCompute, kComputeBarriers},
    {kFrom310, Extension::TessellationShader, kTessControl, kPatchBarrier},
    {kFrom310, Extension::GeometryShader, kGeometryStage, kGeometry},
    {kFrom310, Extension::GpuShader5, kAllStages, kGpuShader5},
    {kFrom310, Extension::ImageAtomic, kAllStages, kImageAtomics},
    {kFrom310, Extension::TextureBuffer, kAllStages, kTextureBuffer},
    {kFrom310, Extension::CubeMapArray, kAllStages, kCubeMapArray},
    {kFrom300, Extension::MultisampleArray, kAllStages, kMultisampleArray},
    {kFrom300, Extension::MultisampleInterpolation, kFragment, kInterpolation},
    {kOnly100, Extension::Texture3D, kAllStages, kTexture3D},
    {kOnly100, Extension::Texture3D, kVertex, kTexture3DLod},
    {kOnly100, Extension::ShadowSamplers, kAllStages, kShadow100},
    {kAlways, Extension::ImageExternal, kAllStages, kExternal100},
    {kFrom300, Extension::ImageExternal, kAllStages, kExternal300},
    {kFrom300, Extension::YuvTarget, kAllStages, kYuv},
    {kFrom310, Extension::Jump, kFragment | kCompute, kJump},
    {kFrom300, Extension::AllSamplesEqual, kFragment, kAllSamplesEqual},
    {kFrom310, Extension::Internal, kAllStages, kInternal},
    {kFrom310, Extension::ExplicitAttributeAccess, kVertex | kFragment | kCompute, kExplicitLoad},
    {kFrom310, Extension::ExplicitAttributeAccess, kFragment | kCompute, kExplicitStore},
    {kAlways, Extension::FramebufferFetchRaw, kFragment, kTileReads},
    {kAlways, Extension::None, kFragment, kSharedExponentRead},
    {kFrom310, Extension::PackedArithmetic, kAllStages, kPackedArithmetic},
    {kFrom310, Extension::ExplicitMemoryAccess, kFragment | kCompute, kExplicitMemory},
    {kFrom310, Extension::ExplicitMemoryAccess, kFragment, kStoreLoadConvert},
};

}  // namespace

// The span refers to constants that last as long as the program, so a caller may keep it and has
// nothing to free. The groups are only conditions and patterns: whoever reads them must test the
// version, extension and stages of each, then expand the open types.
std::span<const BuiltinGroup> builtin_groups() { return kGroups; }

}  // namespace quor::essl
