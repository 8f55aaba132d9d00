; RUN: QuorOptimizeNode dce
; SYMBOL: u 100 16

; CHECK-LABEL: @constants(
; CHECK-NEXT: add i32 %x, 12
define i32 @constants(i32 %x) {
  %a = add nsw i32 %x, 3
  %b = add nsw i32 %a, 4
  %c = add nsw i32 %b, 5
  ret i32 %c
}

; CHECK-LABEL: @chains(
; CHECK-NEXT: mul i32 %x, 6
; CHECK: %q1 = mul i32 %x, 2
; CHECK-NEXT: %q = mul i32 %q1, %y
; CHECK: %r1 = add i32 3, 4
; CHECK-NEXT: %r = add i32 %r1, 5
; CHECK: fadd contract float %f, 3.000000e+00
; CHECK: %t1 = fadd float %f, 1.000000e+00
; CHECK-NEXT: %t = fadd contract float %t1, 2.000000e+00
; CHECK: %u1 = fmul contract float %f, 0x47D2CED320000000
; CHECK-NEXT: %u = fmul contract float %u1, 0x47D2CED320000000
define void @chains(i32 %x, i32 %y, float %f, i32* %out, float* %fout) {
  %p1 = mul i32 %x, 2
  %p = mul i32 %p1, 3
  store volatile i32 %p, i32* %out
  %q1 = mul i32 %x, 2
  %q = mul i32 %q1, %y
  store volatile i32 %q, i32* %out
  %r1 = add i32 3, 4
  %r = add i32 %r1, 5
  store volatile i32 %r, i32* %out
  %s1 = fadd contract float %f, 1.0
  %s = fadd contract float %s1, 2.0
  store volatile float %s, float* %fout
  %t1 = fadd float %f, 1.0
  %t = fadd contract float %t1, 2.0
  store volatile float %t, float* %fout
  %u1 = fmul contract float %f, 0x47D2CED320000000
  %u = fmul contract float %u1, 0x47D2CED320000000
  store volatile float %u, float* %fout
  ret void
}

; CHECK-LABEL: @between(
; CHECK-NEXT: [[LIMIT:%.*]] = call float @llvm.maximum.f32(float %a, float %b)
; CHECK-NEXT: fcmp ogt float %x, [[LIMIT]]
define i1 @between(float %x, float %a, float %b) {
  %first = fcmp olt float %a, %x
  %second = fcmp ogt float %x, %b
  %both = and i1 %first, %second
  ret i1 %both
}

; CHECK-LABEL: @offsets(
; CHECK: zext i8 %x to i32
; CHECK: fptoui
define i32 @offsets(i8 %x) {
  %f = uitofp i8 %x to float
  %near = fadd float %f, 0.25
  %far = fadd float %f, 1.0
  %a = fptoui float %near to i32
  %b = fptoui float %far to i32
  %sum = add i32 %a, %b
  ret i32 %sum
}

; Five lanes are rounded up to six, which must not pass the end.
; CHECK-LABEL: @narrow(
; CHECK: getelementptr i8, i8* {{.*}}, i32 8
; CHECK: load <6 x float>, {{.*}} align 8
; CHECK: load volatile <8 x float>
define float @narrow(<8 x float>* %p) {
  %v = load <8 x float>, <8 x float>* %p, align 32
  %w = load volatile <8 x float>, <8 x float>* %p, align 32
  %a = extractelement <8 x float> %v, i32 3
  %b = extractelement <8 x float> %v, i32 7
  %c = extractelement <8 x float> %w, i32 0
  %r = call float @llvm.fma.f32(float %a, float %b, float %c)
  ret float %r
}

; CHECK-LABEL: @gap(
; CHECK: [[X:%.*]] = call float @LoadUniformSymbol(i32 0, i32 %offset,
; CHECK: add i32 %offset, 12
; CHECK: [[W:%.*]] = call float @LoadUniformSymbol(
; CHECK: fadd float [[X]], [[W]]
define float @gap() {
  %offset = call i32 @UniformOffsetOf(metadata !"u", i32 16)
  %u = call <4 x float> @LoadUniformSymbol(i32 0, i32 %offset, i32 -1, metadata !"u")
  %x = extractelement <4 x float> %u, i32 0
  %w = extractelement <4 x float> %u, i32 3
  %r = call float @llvm.fma.f32(float %x, float 1.0, float %w)
  ret float %r
}

; CHECK-LABEL: @phis(
; CHECK: phi <2 x half> [ <half 0xH0000, half 0xH3C00>, %entry ], [ %next, %loop ]
; CHECK: phi half [ 0xH4000, %entry ], [ %half, %loop ]
define void @phis(i1 %again) {
entry:
  br label %loop
loop:
  %low = phi half [0.0, %entry], [%l, %loop]
  %high = phi half [1.0, %entry], [%h, %loop]
  %wide = phi float [2.0, %entry], [%widened, %loop]
  %one = insertelement <2 x half> undef, half %low, i32 0
  %both = insertelement <2 x half> %one, half %high, i32 1
  %next = fadd <2 x half> %both, %both
  %l = extractelement <2 x half> %next, i32 0
  %h = extractelement <2 x half> %next, i32 1
  %narrowed = fptrunc float %wide to half
  %half = fmul half %narrowed, %l
  %widened = fpext half %half to float
  br i1 %again, label %loop, label %end
end:
  ret void
}

declare float @llvm.fma.f32(float, float, float)
