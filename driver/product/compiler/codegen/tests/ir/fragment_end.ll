; RUN: QuorHoisting QuorOptimizeDiscard QuorTextureSkip

; CHECK-LABEL: @discard(
; CHECK-NEXT: @Discard(i1 %a)
; CHECK-NEXT: @Discard(i1 %b)
; CHECK-NEXT: @Discard(i1 %c)
define void @discard(i1 %a, i1 %b, i1 %c) {
  %ab = or i1 %a, %b
  %abc = select i1 %ab, i1 true, i1 %c
  call void @Discard(i1 %abc)
  ret void
}

; CHECK-LABEL: @hoist(
; CHECK: @Discard
; CHECK-NEXT: @AlphaTest
; CHECK: br label
define void @hoist(i1 %c, float %x) {
  %coverage = call i32 @Coverage()
  %alpha = fadd float %x, 1.0
  call void @Discard(i1 %c)
  br label %end
end:
  %left = call i32 @AlphaTest(float %alpha, i32 %coverage)
  %none = icmp eq i32 %left, 0
  call void @Discard(i1 %none)
  call void @Blend(float %alpha, i32 0, i32 %left)
  ret void
}

; The first lookup reaches a derivative, but only by way of the loop.
; CHECK-LABEL: @skip(
; CHECK: %needed = {{.*}} i64 75001856,
; CHECK: %skipped = {{.*}} i64 343437312,
define void @skip(float %s, i1 %again) {
entry:
  br label %loop
loop:
  %carried = phi float [0.0, %entry], [%sum, %loop]
  %slope = call float @DerivativeXFine(float %carried)
  %needed = call float @TextureImplicitLod(float %s, float %s, i64 u0x4787000, i32 0, i32 0)
  %sum = fadd float %carried, %needed
  br i1 %again, label %loop, label %end
end:
  %skipped = call float @TextureImplicitLod(float %slope, float %s, i64 u0x4787000, i32 1, i32 1)
  call void @Blend(float %skipped, i32 0, i32 1)
  ret void
}
