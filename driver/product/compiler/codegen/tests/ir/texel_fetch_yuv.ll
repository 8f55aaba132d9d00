; RUN: VestrelTexelFetchYUV
; OPTIONS: texelFetchYuvEnabled textureSizeQueryFlag
; STAGE: fragment
; SYMBOL: plain 107 0 0 at 0
; SYMBOL: image 107 0 0 external at 1 array 2
; SYMBOL: last 107 0 0 at 3
; SYMBOL: gl_quor_TextureSizesFragment 100 64 0

; A fetch on a unit of the YUV sampler becomes a sample at the texel's centre on unit 2 + 4 (the samplers end at 3),
; with the sizes of unit 2. The format and the helper bit of the fetch are kept.
; CHECK-LABEL: define void @main(
; CHECK:      %[[BASE:.*]] = call i32 @UniformOffsetOf{{.*}}(metadata ![[SIZES:[0-9]+]], i32 64)
; CHECK-NEXT: %[[OFFSET:.*]] = add i32 %[[BASE]], 32
; CHECK-NEXT: %[[BLOCK:.*]] = call i32 @UniformBlockOf{{.*}}(metadata ![[SIZES]])
; CHECK-NEXT: %[[SIZE:.*]] = call <2 x i16> @LoadUniformSymbol{{.*}}(i32 %[[BLOCK]], i32 %[[OFFSET]], i32 0, metadata ![[SIZES]])
; CHECK-NEXT: %[[W16:.*]] = extractelement <2 x i16> %[[SIZE]], i64 0
; CHECK-NEXT: %[[W32:.*]] = zext i16 %[[W16]] to i32
; CHECK-NEXT: %[[W:.*]] = add i32 %[[W32]], 1
; CHECK-NEXT: %[[WF:.*]] = sitofp i32 %[[W]] to float
; CHECK-NEXT: %[[RW:.*]] = call float @Reciprocal{{.*}}(float %[[WF]])
; CHECK-NEXT: %[[XF:.*]] = sitofp i32 %x to float
; CHECK-NEXT: %[[XC:.*]] = fadd float %[[XF]], 5.000000e-01
; CHECK-NEXT: %[[U:.*]] = fmul float %[[XC]], %[[RW]]
; CHECK-NEXT: %[[H16:.*]] = extractelement <2 x i16> %[[SIZE]], i64 1
; CHECK-NEXT: %[[H32:.*]] = zext i16 %[[H16]] to i32
; CHECK-NEXT: %[[H:.*]] = add i32 %[[H32]], 1
; CHECK-NEXT: %[[HF:.*]] = sitofp i32 %[[H]] to float
; CHECK-NEXT: %[[RH:.*]] = call float @Reciprocal{{.*}}(float %[[HF]])
; CHECK-NEXT: %[[YF:.*]] = sitofp i32 %y to float
; CHECK-NEXT: %[[YC:.*]] = fadd float %[[YF]], 5.000000e-01
; CHECK-NEXT: %[[V:.*]] = fmul float %[[YC]], %[[RH]]
; CHECK-NEXT: %yuv = call <4 x i32> {{.*}} @Texture(float %[[U]], float %[[V]], i64 524842000, i32 6, i32 2, i32 %lod)
; Unit 0 belongs to a sampler of ordinary images.
; CHECK:      %ordinary = call <4 x float> {{.*}} @Texture(i32 %x, i32 %y, i64 68707344, i32 0, i32 0, i32 %lod)
; A filtered lookup on the YUV unit is no fetch.
; CHECK-NEXT: %filtered = call <4 x float> {{.*}} @Texture(float %s, float %t, i64 75002896, i32 1, i32 1)
; The sampler index is not a constant: the unit is the constant at the start of the texture index.
; CHECK:      %[[SLOT:.*]] = add i32 %k, 4
; CHECK:      mul i32 %k, 16
; CHECK:      %through = call <4 x float> {{.*}} @Texture(float %{{.*}}, float %{{.*}}, i64 71857168, i32 %[[SLOT]], i32 %unit, i32 %lod)
; CHECK: variant {{[0-9]+}}, flags 16777216
define void @main(i32 %x, i32 %y, i32 %lod, float %s, float %t, i32 %k) {
  %yuv = call <4 x i32> @Texture(i32 %x, i32 %y, i64 u0x1f186410, i32 2, i32 2, i32 %lod)
  %ordinary = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 0, i32 0, i32 %lod)
  %filtered = call <4 x float> @Texture(float %s, float %t, i64 u0x4787410, i32 1, i32 1)
  %unit = add i32 1, %k
  %through = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 %k, i32 %unit, i32 %lod)
  ret void
}

; Every defined function of a module that changed is marked.
; CHECK-LABEL: define void @helper(
; CHECK: variant {{[0-9]+}}, flags 16777216
define void @helper() {
  ret void
}

