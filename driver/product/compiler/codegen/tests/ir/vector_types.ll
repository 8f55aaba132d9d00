; RUN: QuorScalarizer dce QuorVectorTransform QuorLegalizeV3 dce

; Words are split into scalars and halves into pairs; a message gets its three-lane form.
; CHECK-LABEL: @main(
; CHECK: call <4 x float> @LoadVarying3(
; CHECK-COUNT-3: fmul float
; CHECK: @StoreTile3(<4 x float>
; CHECK-COUNT-2: fadd <2 x half>
; CHECK: ret void
define void @main() {
  %v = call <3 x float> @LoadVarying(i32 0, i32 0)
  %square = fmul <3 x float> %v, %v
  call void @StoreTile(<3 x float> %square, i32 0, i32 1, i32 0)
  %h = call <4 x half> @LoadVarying(i32 0, i32 1)
  %twice = fadd <4 x half> %h, %h
  call void @Blend(<4 x half> %twice, i32 0, i32 1)
  ret void
}
