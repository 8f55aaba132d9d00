; RUN: QuorIndexAllocation QuorTexCombine dce
; SYMBOL: uv 105 8
; SYMBOL: first 106 4
; SYMBOL: second 106 4

; CHECK-LABEL: @dual(
; CHECK-NEXT: @DualTextureImplicitLod(float %s, float %t,
; CHECK-NOT: @Texture
define <4 x float> @dual(float %s, float %t) {
  %i = call i32 @CombinedIndexOf(metadata !"first")
  %j = call i32 @CombinedIndexOf(metadata !"second")
  %a = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %i, i32 %i)
  %b = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %j, i32 %j)
  %difference = fsub <4 x float> %a, %b
  ret <4 x float> %difference
}

; The fused lookup keeps the word of the lookup unchanged.
; CHECK-LABEL: @fused(
; CHECK-NEXT: @VaryingTextureImplicitLod(i32 0, i32 0, i64 75001856)
; CHECK-NEXT: ret
define <4 x float> @fused() {
  %index = call i32 @AttributeIndexOf(metadata !"uv")
  %uv = call <2 x float> @LoadVarying(i32 0, i32 %index)
  %s = extractelement <2 x float> %uv, i32 0
  %t = extractelement <2 x float> %uv, i32 1
  %i = call i32 @CombinedIndexOf(metadata !"first")
  %a = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %i, i32 %i)
  ret <4 x float> %a
}

; The fused message reads its varying at the pixel's centre, so a varying read at a sample keeps its own load.
; CHECK-LABEL: @at_sample(
; CHECK: @LoadVaryingAt(i32 2,
; CHECK: @TextureImplicitLod(
; CHECK-NOT: @VaryingTexture
define <4 x float> @at_sample() {
  %sample = call i32 @SampleWord()
  %uv = call <2 x float> @LoadVaryingAt(i32 2, i32 %sample, i32 0)
  %s = extractelement <2 x float> %uv, i32 0
  %t = extractelement <2 x float> %uv, i32 1
  %i = call i32 @CombinedIndexOf(metadata !"first")
  %a = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %i, i32 %i)
  ret <4 x float> %a
}
