; RUN: QuorPerFragment
; VARIANTS: 2048
; GPU: Merlin
; DRIVER: fast math

; The load at the centre takes the module's freedoms, whatever the load at the sample had.
; CHECK-LABEL: @main__perfragment(
; CHECK: %PerFragment_LDVar = call nnan nsz contract float @LoadVarying(i32 0, i32 0)
; CHECK: ret float %PerFragment_LDVar
define float @main() {
  %sample = call i32 @SampleWord()
  %v = call float @LoadVaryingAt(i32 2, i32 %sample, i32 0)
  %chosen = call float @SelectIfAllVariants(float %v, float 0.0, i32 2048)
  ret float %chosen
}
