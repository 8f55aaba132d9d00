; RUN: VestrelPreISel

; A clamp of a vector built from products moves into the lanes, where each product can apply it.
; CHECK-LABEL: @lanes(
; CHECK: %x = fmul float %a, %b
; CHECK-NEXT: [[LOW_X:%.*]] = call float @llvm.maxnum.f32(float %x, float 0.000000e+00)
; CHECK-NEXT: [[X:%.*]] = call float @llvm.minnum.f32(float [[LOW_X]], float 1.000000e+00)
; CHECK: %y = fmul float %b, %b
; CHECK-NEXT: [[LOW_Y:%.*]] = call float @llvm.maxnum.f32(float %y, float 0.000000e+00)
; CHECK-NEXT: [[Y:%.*]] = call float @llvm.minnum.f32(float [[LOW_Y]], float 1.000000e+00)
; CHECK: %v0 = insertelement <2 x float> undef, float [[X]], i32 0
; CHECK-NEXT: %v = insertelement <2 x float> %v0, float [[Y]], i32 1
; CHECK-NEXT: ret <2 x float> %v
define <2 x float> @lanes(float %a, float %b) {
  %x = fmul float %a, %b
  %y = fmul float %b, %b
  %v0 = insertelement <2 x float> undef, float %x, i32 0
  %v = insertelement <2 x float> %v0, float %y, i32 1
  %low = call <2 x float> @llvm.maxnum.v2f32(<2 x float> %v, <2 x float> zeroinitializer)
  %c = call <2 x float> @llvm.minnum.v2f32(<2 x float> %low, <2 x float> <float 1.0, float 1.0>)
  ret <2 x float> %c
}

; Another reader of the vector, or of a lane, must see the values unclamped: the clamp stays behind the products.
; CHECK-LABEL: @shared(
; CHECK: %x = fmul float %a, %b
; CHECK-NEXT: %y = fmul float %b, %b
; CHECK: [[LOW_X:%.*]] = call float @llvm.maxnum.f32(float %x, float 0.000000e+00)
; CHECK: [[X:%.*]] = call float @llvm.minnum.f32(float [[LOW_X]], float 1.000000e+00)
; CHECK: fadd float [[X]], %x
; CHECK-LABEL: @sharedLane(
; CHECK: %x = fmul float %a, %b
; CHECK-NEXT: %y = fmul float %b, %b
; CHECK-NEXT: store float %x,
define <2 x float> @shared(float %a, float %b) {
  %x = fmul float %a, %b
  %y = fmul float %b, %b
  %v0 = insertelement <2 x float> undef, float %x, i32 0
  %v = insertelement <2 x float> %v0, float %y, i32 1
  %low = call <2 x float> @llvm.maxnum.v2f32(<2 x float> %v, <2 x float> zeroinitializer)
  %c = call <2 x float> @llvm.minnum.v2f32(<2 x float> %low, <2 x float> <float 1.0, float 1.0>)
  %s = fadd <2 x float> %c, %v
  ret <2 x float> %s
}

define <2 x float> @sharedLane(float %a, float %b, float addrspace(1)* %out) {
  %x = fmul float %a, %b
  %y = fmul float %b, %b
  store float %x, float addrspace(1)* %out
  %v0 = insertelement <2 x float> undef, float %x, i32 0
  %v = insertelement <2 x float> %v0, float %y, i32 1
  %low = call <2 x float> @llvm.maxnum.v2f32(<2 x float> %v, <2 x float> zeroinitializer)
  %c = call <2 x float> @llvm.minnum.v2f32(<2 x float> %low, <2 x float> <float 1.0, float 1.0>)
  ret <2 x float> %c
}

declare <2 x float> @llvm.maxnum.v2f32(<2 x float>, <2 x float>)
declare <2 x float> @llvm.minnum.v2f32(<2 x float>, <2 x float>)
