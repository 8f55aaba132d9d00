// The epilogue of a vertex shader: from clip coordinates to the window coordinates and 1/w that the tiler reads.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/machine/subtarget.h"

namespace llvm::Vestrel {
namespace {

// The words of the transform, which lies at the start of the fast-access uniforms. The cross terms rotate the image.
enum TransformWord { ScaleX, ScaleY, ScaleZ, YIntoX, OffsetX, OffsetY, OffsetZ, XIntoY };

// w is kept at least this large against x, y and z, so that the quotients stay finite.
constexpr float SmallestW = 2.68e-8f;

constexpr float FarFromOrigin = 8192.0f;
constexpr float NextAboveOne = 0x1.000002p0f;

}  // namespace

SDValue buildViewportTransform(const NodeBuilder& B, SDValue Clip) {
  auto Transform = [&](TransformWord Word) { return B.retypeIfNeeded(MVT::f32, B.buildFAUWordRead(Word * WordBytes)); };
  auto MulAdd = [&](SDValue P, SDValue Q, SDValue R) { return B.node(ISD::FMA, MVT::f32, {P, Q, R}); };
  auto Times = [&](SDValue P, SDValue Q) { return B.binary(ISD::FMUL, P, Q); };
  auto Abs = [&](SDValue P) { return B.unary(ISD::FABS, P); };
  // Constant lanes fold this way, as the usual w of 1 does.
  auto Lane = [&](unsigned Index) { return B.node(ISD::EXTRACT_VECTOR_ELT, MVT::f32, {Clip, B.word(Index)}); };
  SDValue X = Lane(0), Y = Lane(1), Z = Lane(2), W = Lane(3);

  SDValue Epsilon = B.real(SmallestW);
  SDValue Bound = MulAdd(Abs(X), Epsilon, MulAdd(Abs(Y), Epsilon, Times(Abs(Z), Epsilon)));
  SDValue Divisor = B.binary(ISD::FMAXIMUM, B.binary(ISD::FMAXIMUM, Abs(W), Epsilon), Bound);
  SDValue Magnitude = B.intrinsic(Intr::Reciprocal, MVT::f32, {Divisor});
  SDValue InverseW = B.select(B.compare(W, ISD::SETOLT, B.real(0.0)), B.unary(ISD::FNEG, Magnitude), Magnitude);

  SDValue WindowX = MulAdd(MulAdd(X, Transform(ScaleX), Times(Y, Transform(YIntoX))), InverseW, Transform(OffsetX));
  SDValue WindowY = MulAdd(MulAdd(Y, Transform(ScaleY), Times(X, Transform(XIntoY))), InverseW, Transform(OffsetY));

  // Rounding must not push a vertex that is inside the depth range out of it.
  SDValue Depth = Times(Times(Z, Transform(ScaleZ)), InverseW);
  Depth = B.select(B.compare(Abs(Z), ISD::SETOGT, Abs(W)), Depth, B.unary(VestrelISD::FSAT_SIGNED, Depth));

  if (getSubtarget(B.DAG.getMachineFunction()).has(HwIssue::FarFragCoordW)) {
    SDValue IsAffected = B.binary(ISD::AND, B.compare(Abs(WindowY), ISD::SETOGT, B.real(FarFromOrigin)),
                                  B.compare(InverseW, ISD::SETOEQ, B.real(1.0)));
    InverseW = B.select(IsAffected, B.real(NextAboveOne), InverseW);
  }
  return B.joinRegisterWords(MVT::v4f32, {WindowX, WindowY, B.binary(ISD::FADD, Depth, Transform(OffsetZ)), InverseW});
}

}  // namespace llvm::Vestrel
