; RUN: QuorOptimizeSwitch

; CHECK-LABEL: @main(
; CHECK: switch i32 %uniform
; CHECK: [[IS_TWO:%.*]] = icmp eq i32 %lane, 2
; CHECK: [[TARGET:%.*]] = select i1 [[IS_TWO]], i32 addrspace(8)* addrspacecast ({{.*}}blockaddress(@main, %two){{.*}}), i32 addrspace(8)* addrspacecast ({{.*}}blockaddress(@main, %one){{.*}})
; CHECK: indirectbr i32 addrspace(8)* [[TARGET]], [label %one, label %two]
; CHECK: phi i32 [ 0, %entry ]{{$}}
define i32 @main() {
entry:
  %uniform = call i32 @ReadFauLow(i32 0)
  %lane = call i32 @LaneId()
  switch i32 %uniform, label %divergent [i32 7, label %never]
divergent:
  switch i32 %lane, label %never [i32 1, label %one  i32 2, label %two]
one:
  ret i32 1
two:
  ret i32 2
never:
  %from = phi i32 [0, %entry], [1, %divergent]
  unreachable
}
