; RUN: QuorStoreLoadForwarding QuorOptimizeRP
; STAGE: compute

; CHECK-LABEL: @write_back(
; CHECK: store volatile
; CHECK-NOT: store
define void @write_back(i32* noalias %p, i32* noalias %q) {
  %a = load i32, i32* %p
  %b = load i32, i32* %q
  br label %next
next:
  store volatile i32 %b, i32* %q
  store i32 %a, i32* %p
  ret void
}

; CHECK-LABEL: @sink(
; CHECK: %stays = load
; CHECK: second:
; CHECK-NEXT: load i32, i32* %p
define i32 @sink(i32* %p, i32* %q) {
  %sinks = load i32, i32* %p
  %stays = load i32, i32* %q
  br label %first
first:
  br label %second
second:
  store i32 %sinks, i32* %q
  br label %third
third:
  ret i32 %stays
}
