; RUN: QuorPerFragment
; VARIANTS: 2048
; GPU: Merlin
; DRIVER: fast math with signed zeros

; CHECK-LABEL: @main__perfragment(
; CHECK: %PerFragment_LDVar = call nnan contract float @LoadVarying(i32 0, i32 0)
define float @main() {
  %sample = call i32 @SampleWord()
  %v = call fast float @LoadVaryingAt(i32 2, i32 %sample, i32 0)
  %chosen = call float @SelectIfAllVariants(float %v, float 0.0, i32 2048)
  ret float %chosen
}
