; RUN: QuorPerFragment
; VARIANTS: 0$2048

; CHECK-LABEL: @main__perfragment(
; CHECK: ret float 1.0
; CHECK: variant 2048
; CHECK-LABEL: @main(
; CHECK: %v = call float @LoadVaryingAt(i32 2,
; CHECK: ret float %v
; CHECK: variant 0
define float @main() {
  %sample = call i32 @SampleWord()
  %v = call float @LoadVaryingAt(i32 2, i32 %sample, i32 0)
  %chosen = call float @SelectIfAllVariants(float 1.0, float %v, i32 2048)
  ret float %chosen
}
