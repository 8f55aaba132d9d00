; RUN: QuorPromotePrecision dce

; CHECK-LABEL: @web(
; CHECK-NEXT: [[C:%.*]] = fpext half %c to float
; CHECK-NEXT: [[SUM:%.*]] = fadd float %x, [[C]]
; CHECK-NEXT: ret float [[SUM]]
define float @web(float %x, half %c) {
  %h = fptrunc float %x to half
  %sum = fadd half %h, %c
  %wide = fpext half %sum to float
  ret float %wide
}

; CHECK-LABEL: @halves(
; CHECK-NEXT: call half @LoadVarying
; CHECK-NEXT: fadd half
define half @halves(half %c) {
  %v = call half @LoadVarying(i32 0, i32 0)
  %sum = fadd half %v, %c
  ret half %sum
}

; CHECK-LABEL: @varying(
; CHECK-NEXT: call <4 x float> @LoadVarying
define <4 x float> @varying() {
  %v = call <4 x half> @LoadVarying(i32 0, i32 0)
  %wide = fpext <4 x half> %v to <4 x float>
  ret <4 x float> %wide
}
