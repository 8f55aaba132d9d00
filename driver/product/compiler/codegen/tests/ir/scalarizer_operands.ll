; RUN: QuorScalarizer

; A repeated operand is split once, and its lanes serve both places.
; CHECK-LABEL: @main(
; CHECK: [[X:%.*]] = extractelement <2 x float> %v, i64 0
; CHECK-NEXT: fmul float [[X]], [[X]]
; CHECK: [[Y:%.*]] = extractelement <2 x float> %v, i64 1
; CHECK-NEXT: fmul float [[Y]], [[Y]]
define void @main() {
  %v = call <2 x float> @LoadVarying(i32 0, i32 0)
  %square = fmul <2 x float> %v, %v
  call void @StoreTile(<2 x float> %square, i32 0, i32 1, i32 0)
  ret void
}

; A block with two edges to the block of a split phi gives both of its entries the same pieces, split once.
; CHECK-LABEL: @join(
; CHECK: [[X:%.*]] = extractelement <2 x float> %v, i64 0
; CHECK-NEXT: [[Y:%.*]] = extractelement <2 x float> %v, i64 1
; CHECK-NEXT: switch
; CHECK: phi float [ [[X]], %entry ], [ [[X]], %entry ], [ {{%.*}}, %other ]
; CHECK-NEXT: phi float [ [[Y]], %entry ], [ [[Y]], %entry ], [ {{%.*}}, %other ]
define void @join(i32 %k) {
entry:
  %v = call <2 x float> @LoadVarying(i32 0, i32 0)
  switch i32 %k, label %other [
    i32 1, label %done
    i32 2, label %done
  ]
other:
  %w = fadd <2 x float> %v, %v
  br label %done
done:
  %r = phi <2 x float> [ %v, %entry ], [ %v, %entry ], [ %w, %other ]
  call void @StoreTile(<2 x float> %r, i32 0, i32 1, i32 0)
  ret void
}
