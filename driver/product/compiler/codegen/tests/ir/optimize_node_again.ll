; RUN: QuorOptimizeNode sroa QuorOptimizeNode

; The second run rewrites what the promotion between the two has made, though the first found nothing to rewrite.
; CHECK-LABEL: @rewrite_again(
; CHECK-NEXT: [[SUM:%.*]] = fadd float %x, %y
; CHECK-NEXT: ret float [[SUM]]
define float @rewrite_again(float %x, float %y) {
  %slot = alloca float
  store float 1.000000e+00, float* %slot
  %factor = load float, float* %slot
  %sum = call float @llvm.fma.f32(float %x, float %factor, float %y)
  ret float %sum
}

declare float @llvm.fma.f32(float, float, float)
