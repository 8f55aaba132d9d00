; RUN: QuorScalarizer

; A repeated operand is split once, and its lanes serve both places.
; CHECK-LABEL: @main(
; CHECK: [[X:%.*]] = extractelement <2 x float> %v, i32 0
; CHECK-NEXT: fmul float [[X]], [[X]]
; CHECK: [[Y:%.*]] = extractelement <2 x float> %v, i32 1
; CHECK-NEXT: fmul float [[Y]], [[Y]]
define void @main() {
  %v = call <2 x float> @LoadVarying(i32 0, i32 0)
  %square = fmul <2 x float> %v, %v
  call void @StoreTile(<2 x float> %square, i32 0, i32 1, i32 0)
  ret void
}
