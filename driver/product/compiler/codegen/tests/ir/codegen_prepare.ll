; RUN: QuorCodeGenPrepare

; The clamp moves into the predecessors, where the constant folds.
; CHECK-LABEL: @clamp(
; CHECK: then:
; CHECK-NEXT: [[LIMITED:%.*]] = call float @llvm.maxnum.f32(float %x, float 0.000000e+00)
; CHECK: %phi = phi float [ 0.000000e+00, %entry ], [ [[LIMITED]], %then ]
; CHECK-NEXT: ret float %phi
define float @clamp(i1 %c, float %x) {
entry:
  br i1 %c, label %then, label %join
then:
  br label %join
join:
  %phi = phi float [ -2.0, %entry ], [ %x, %then ]
  %m = call float @llvm.maxnum.f32(float %phi, float 0.0)
  ret float %m
}

; Two values that are not constants, a clamp by a value, and a phi in a loop stay as they are.
; CHECK-LABEL: @kept(
; CHECK: %two = phi float [ %x, %entry ], [ %y, %then ]
; CHECK-NEXT: %by = phi float [ 2.000000e+00, %entry ], [ %x, %then ]
; CHECK-NEXT: call float @llvm.minnum.f32(float %two, float 1.000000e+00)
; CHECK-NEXT: call float @llvm.maxnum.f32(float %by, float %y)
; CHECK: %carried = phi float [ 2.000000e+00, %join ], [ %l, %loop ]
; CHECK-NEXT: %l = call float @llvm.maxnum.f32(float %carried, float 0.000000e+00)
define float @kept(i1 %c, float %x, float %y) {
entry:
  br i1 %c, label %then, label %join
then:
  br label %join
join:
  %two = phi float [ %x, %entry ], [ %y, %then ]
  %by = phi float [ 2.0, %entry ], [ %x, %then ]
  %a = call float @llvm.minnum.f32(float %two, float 1.0)
  %b = call float @llvm.maxnum.f32(float %by, float %y)
  %ab = fadd float %a, %b
  br label %loop
loop:
  %carried = phi float [ 2.0, %join ], [ %l, %loop ]
  %l = call float @llvm.maxnum.f32(float %carried, float 0.0)
  br i1 %c, label %loop, label %done
done:
  ret float %ab
}

declare float @llvm.maxnum.f32(float, float)
declare float @llvm.minnum.f32(float, float)
