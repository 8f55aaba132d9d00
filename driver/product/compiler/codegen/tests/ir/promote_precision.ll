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

; A load at a sample keeps its word, its sample and its index in place, and its fast-math flags.
; CHECK-LABEL: @sampled(
; CHECK-NEXT: call nnan nsz <4 x float> @LoadVaryingAt(i32 65538, i32 %sample, i32 3)
define <4 x float> @sampled(i32 %sample) {
  %v = call nnan nsz <4 x half> @LoadVaryingAt(i32 65538, i32 %sample, i32 3)
  %wide = fpext <4 x half> %v to <4 x float>
  ret <4 x float> %wide
}
