; RUN: QuorIndVarSimplify

; A wide counter is narrowed, and its other users see it extended.
; CHECK-LABEL: @wide(
; CHECK: [[I:%.*]] = phi i32 [ 0, %entry ]
; CHECK: sext i32 [[I]] to i64
; CHECK: icmp ne i32 {{.*}}, 100
define void @wide(i64* %p) {
entry:
  br label %loop
loop:
  %i = phi i64 [0, %entry], [%next, %loop]
  store volatile i64 %i, i64* %p
  %next = add nsw i64 %i, 1
  %again = icmp ne i64 %next, 100
  br i1 %again, label %loop, label %end
end:
  ret void
}

; CHECK-LABEL: @shifted(
; CHECK: [[LEFT:%.*]] = phi i32 [ %n, %entry ]
; CHECK: [[BYTES:%.*]] = phi i32 [ 0, %entry ]
; CHECK-NEXT: store volatile i32 [[BYTES]]
; CHECK-NEXT: [[FEWER:%.*]] = add i32 [[LEFT]], -1
; CHECK-NEXT: icmp eq i32 [[FEWER]], 0
; CHECK-NEXT: add i32 [[BYTES]], 4
define void @shifted(i32* %p, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [0, %entry], [%next, %loop]
  %bytes = shl i32 %i, 2
  store volatile i32 %bytes, i32* %p
  %next = add i32 %i, 1
  %done = icmp eq i32 %n, %next
  br i1 %done, label %end, label %loop
end:
  ret void
}

; A counter is narrowed only when its start, step and end stay within 30 bits either side of zero.
; CHECK-LABEL: @lowest_start(
; CHECK: phi i32 [ -1073741824, %entry ]
; CHECK-LABEL: @too_high_start(
; CHECK: phi i64 [ 1073741824, %entry ]
; CHECK-NOT: phi i32
define void @lowest_start(i64* %p) {
entry:
  br label %loop
loop:
  %i = phi i64 [-1073741824, %entry], [%next, %loop]
  store volatile i64 %i, i64* %p
  %next = add nsw i64 %i, 1
  %again = icmp ne i64 %next, 100
  br i1 %again, label %loop, label %end
end:
  ret void
}

define void @too_high_start(i64* %p) {
entry:
  br label %loop
loop:
  %i = phi i64 [1073741824, %entry], [%next, %loop]
  store volatile i64 %i, i64* %p
  %next = add nsw i64 %i, -1
  %again = icmp ne i64 %next, 100
  br i1 %again, label %loop, label %end
end:
  ret void
}

; A test that goes on when the counter has reached its end is not the loop's exit.
; CHECK-LABEL: @goes_on_at_the_end(
; CHECK: phi i64
; CHECK-NOT: phi i32
define void @goes_on_at_the_end(i64* %p) {
entry:
  br label %loop
loop:
  %i = phi i64 [0, %entry], [%next, %loop]
  store volatile i64 %i, i64* %p
  %next = add nsw i64 %i, 1
  %at_end = icmp ne i64 %next, 100
  br i1 %at_end, label %end, label %loop
end:
  ret void
}
