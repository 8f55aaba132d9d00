; RUN: QuorHWIssuesWarpVariant

; CHECK-LABEL: @main(
; CHECK: %shared = call {{.*}} @Texture(
; CHECK-COUNT-8: call {{.*}} @Texture(float %shared,
; CHECK-NOT: @Texture
define float @main() {
  %lane = call i32 @LaneId()
  %index = call i32 @ReadFauLow(i32 0)
  %shared = call float @Texture(float 0.0, float 0.0, i64 u0x4687000, i32 %index, i32 %index)
  %own = call float @Texture(float %shared, float 0.0, i64 u0x4687000, i32 %lane, i32 %lane)
  ret float %own
}
