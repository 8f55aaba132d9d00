; RUN: QuorPilotShader adce
; VARIANTS: 0$128
; SYMBOL: u 100 16

; Two swizzles of one vector are different values; a repeated expression is stored once.
; CHECK-LABEL: @main__pilotee(
; CHECK-NOT: @Sin
; CHECK-NOT: @LoadUniformSymbol
; CHECK: [[SUM:%.*]] = call float @ReadFauLow(i32 2)
; CHECK: fadd contract float [[SUM]], %x
; CHECK: variant 128
; CHECK-LABEL: @main(
; CHECK: @Sin
; CHECK: variant 0
; CHECK-LABEL: @__aux_pilot__(
; CHECK-DAG: @StorePilotOutput(i32 0, <2 x float>
; CHECK-DAG: @StorePilotOutput(i32 8, <2 x float>
; CHECK-DAG: @StorePilotOutput(i32 16, float
; CHECK-DAG: @StorePilotOutput(i32 20, i16
; CHECK-NOT: @StorePilotOutput
; CHECK: symbol gl_quor_rmu_data_area_ptr_frag
define void @main(float %x, <2 x float>* %pairs, float* %out) {
  %block = call i32 @UniformBlockOf(metadata !"u")
  %offset = call i32 @UniformOffsetOf(metadata !"u", i32 16)
  %u = call <4 x float> @LoadUniformSymbol(i32 %block, i32 %offset, i32 -1, metadata !"u")
  %xy = shufflevector <4 x float> %u, <4 x float> undef, <2 x i32> <i32 0, i32 1>
  %zw = shufflevector <4 x float> %u, <4 x float> undef, <2 x i32> <i32 2, i32 3>
  %a = call <2 x float> @Sin(<2 x float> %xy)
  %b = call <2 x float> @Sin(<2 x float> %zw)
  %c = call <2 x float> @Sin(<2 x float> %xy)
  store <2 x float> %a, <2 x float>* %pairs
  store <2 x float> %b, <2 x float>* %pairs
  store <2 x float> %c, <2 x float>* %pairs
  %u0 = extractelement <4 x float> %u, i32 0
  %u1 = extractelement <4 x float> %u, i32 1
  %inner = fadd contract float %x, %u0
  %outer = fadd contract float %inner, %u1
  store float %outer, float* %out
  %less = fcmp olt float %u0, %u1
  call void @Discard(i1 %less)
  ret void
}
