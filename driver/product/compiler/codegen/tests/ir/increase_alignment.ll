; RUN: QuorIncreaseAlignment

; Raised to what the address proves, never lowered, and only in private memory.
; CHECK-LABEL: @align(
; CHECK: load float, float* %first, align 16
; CHECK-NEXT: store float %a, float* %third, align 8
; CHECK-NEXT: load float, float* %any, align 4
; CHECK-NEXT: load float, float* %first, align 32
; CHECK-NEXT: load float, float* %argument, align 4
; CHECK-NEXT: load float, float addrspace(1)* %global, align 4
define float @align(i32 %i, float* %argument, float addrspace(1)* %global) {
  %slot = alloca [8 x float], align 16
  %first = getelementptr [8 x float], [8 x float]* %slot, i32 0, i32 0
  %third = getelementptr [8 x float], [8 x float]* %slot, i32 0, i32 2
  %any = getelementptr [8 x float], [8 x float]* %slot, i32 0, i32 %i
  %a = load float, float* %first, align 4
  store float %a, float* %third, align 4
  %b = load float, float* %any, align 4
  %c = load float, float* %first, align 32
  %d = load float, float* %argument, align 4
  %e = load float, float addrspace(1)* %global, align 4
  %ab = fadd float %a, %b
  %cd = fadd float %c, %d
  %all = fadd float %ab, %cd
  %sum = fadd float %all, %e
  ret float %sum
}
