; RUN: QuorFoldIntrinsics QuorVectElemConstProp

; CHECK-LABEL: @main(
; CHECK-NEXT: store <2 x i32> <i32 -2, i32 2>
; CHECK-NEXT: store i32 2,
; CHECK-NEXT: store i32 -1,
; CHECK-NEXT: store i32 15,
; CHECK-NEXT: store i32 -1,
; CHECK-NEXT: store i32 1073741824,
; CHECK-NEXT: store float -0.0
; CHECK-NEXT: store float 2.500000e-01
; CHECK: ret half 0xH4200
define half @main(<2 x i32>* %pair, i32* %word, float* %real, <2 x half> %x) {
  %down = call <2 x i32> @ToSignedDown(<2 x float> <float -1.5, float 2.5>)
  store <2 x i32> %down, <2 x i32>* %pair
  %even = call i32 @ToSignedNearest(float 2.5)
  store i32 %even, i32* %word
  %signed = call i32 @BitExtractSigned(i32 240, i32 4, i32 4)
  store i32 %signed, i32* %word
  %unsigned = call i32 @BitExtractUnsigned(i32 240, i32 4, i32 4)
  store i32 %unsigned, i32* %word
  %zeros = call i32 @LeadingZerosOrOnes(i32 0)
  store i32 %zeros, i32* %word
  %mean = call i32 @HalvingAddSigned(i32 2147483647, i32 1)
  store i32 %mean, i32* %word
  %zero = call float @MulZeroWins(float -0.0, float 0x7FF8000000000000)
  store float %zero, float* %real
  %two = call float @Exp2(float 1.0)
  %four = fadd float %two, %two
  %quarter = call float @Reciprocal(float %four)
  store float %quarter, float* %real
  %partly = insertelement <2 x half> %x, half 1.0, i32 1
  %sum = fadd <2 x half> %partly, <half 2.0, half 2.0>
  %lane = extractelement <2 x half> %sum, i32 1
  ret half %lane
}
