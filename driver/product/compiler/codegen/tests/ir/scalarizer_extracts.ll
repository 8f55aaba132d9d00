; RUN: QuorScalarizer

; Once the vectors are split, an extraction of a known lane reads the scalar put there, be it a piece of a split
; instruction or an insertion of the shader's own. A lane that is not a constant is still extracted.
; CHECK-LABEL: @main(
; CHECK: [[X:%.*]] = fmul float
; CHECK: [[Y:%.*]] = fmul float
; CHECK: %sum = fadd float [[Y]], %s
; CHECK: %k = extractelement <2 x float> %v, i32 %lane
; CHECK: %other = fadd float [[X]], %k
define void @main(i32 %lane, float %s) {
  %v = call <2 x float> @LoadVarying(i32 0, i32 0)
  %square = fmul <2 x float> %v, %v
  %y = extractelement <2 x float> %square, i32 1
  %w = insertelement <2 x float> %v, float %s, i32 1
  %ws = extractelement <2 x float> %w, i32 1
  %sum = fadd float %y, %ws
  %x = extractelement <2 x float> %square, i32 0
  %k = extractelement <2 x float> %v, i32 %lane
  %other = fadd float %x, %k
  %both = fadd float %sum, %other
  call void @StoreTile(float %both, i32 0, i32 1, i32 0)
  ret void
}
