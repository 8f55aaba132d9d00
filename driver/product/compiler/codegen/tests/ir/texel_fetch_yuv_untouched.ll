; RUN: VestrelTexelFetchYUV
; OPTIONS: texelFetchYuvEnabled
; STAGE: fragment
; SYMBOL: plain 107 0 0 at 0
; SYMBOL: image 107 0 0 external at 1
; SYMBOL: gl_quor_TextureSizesFragment 100 32 0

; Fetches on ordinary units, lookups that are no fetches, and fetches whose unit is unknown stay, and the function is
; not marked.
; CHECK-LABEL: define void @main(
; CHECK-NEXT: %ordinary = call <4 x float> {{.*}} @Texture(i32 %x, i32 %y, i64 68707344, i32 0, i32 0, i32 %lod)
; CHECK-NEXT: %filtered = call <4 x float> {{.*}} @Texture(float %s, float %t, i64 75002896, i32 1, i32 1)
; CHECK-NEXT: %unknown = call <4 x float> {{.*}} @Texture(i32 %x, i32 %y, i64 68707344, i32 %k, i32 %k, i32 %lod)
; CHECK-NEXT: ret void
; CHECK: variant {{[0-9]+}}, flags 0
define void @main(i32 %x, i32 %y, i32 %lod, float %s, float %t, i32 %k) {
  %ordinary = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 0, i32 0, i32 %lod)
  %filtered = call <4 x float> @Texture(float %s, float %t, i64 u0x4787410, i32 1, i32 1)
  %unknown = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 %k, i32 %k, i32 %lod)
  ret void
}
