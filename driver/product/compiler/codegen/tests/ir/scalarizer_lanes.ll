; RUN: QuorScalarizer

; The lanes of a vector that is not split are extracted once in a block for all their readers there, as the products
; of matrix columns by a lane of a vector read it, and again in each other block that reads them. A split value whose
; readers are all split leaves no vector behind; one that a call takes whole is assembled for it, after its pieces.
; CHECK-LABEL: @columns(
; CHECK: [[X:%.*]] = extractelement <2 x float> %v, i64 0
; CHECK-NOT: extractelement <2 x float> %v
; CHECK-NOT: insertelement
; CHECK: left:
; CHECK-NEXT: [[XL:%.*]] = extractelement <2 x float> %v, i64 0
; CHECK-NEXT: [[L0:%.*]] = fmul float {{%.*}}, [[XL]]
; CHECK-NEXT: [[L1:%.*]] = fmul float {{%.*}}, [[XL]]
; CHECK-NEXT: [[W0:%.*]] = insertelement <2 x float> undef, float [[L0]], i64 0
; CHECK-NEXT: [[W1:%.*]] = insertelement <2 x float> [[W0]], float [[L1]], i64 1
; CHECK-NEXT: call void @StoreTile(<2 x float> [[W1]]
; CHECK: right:
; CHECK-NEXT: [[XR:%.*]] = extractelement <2 x float> %v, i64 0
; CHECK-NEXT: fmul float {{%.*}}, [[XR]]
define void @columns(i1 %c) {
entry:
  %v = call <2 x float> @LoadVarying(i32 0, i32 0)
  %a = call <2 x float> @LoadVarying(i32 1, i32 0)
  %b = call <2 x float> @LoadVarying(i32 2, i32 0)
  %x = shufflevector <2 x float> %v, <2 x float> undef, <2 x i32> zeroinitializer
  %ax = fmul <2 x float> %a, %x
  %bx = fmul <2 x float> %b, %x
  %sum = fadd <2 x float> %ax, %bx
  br i1 %c, label %left, label %right
left:
  %l = fmul <2 x float> %sum, %x
  call void @StoreTile(<2 x float> %l, i32 0, i32 1, i32 0)
  ret void
right:
  %r = fmul <2 x float> %sum, %x
  call void @StoreTile(<2 x float> %r, i32 1, i32 1, i32 0)
  ret void
}
