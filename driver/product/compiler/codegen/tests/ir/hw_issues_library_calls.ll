; RUN: VestrelHWIssues
; GPU: Petrel

; printf runs lane after lane; a call whose result nothing reads stores it into a slot of its own first, and the
; value that the lanes' calls merge into is what it stores.
; CHECK-LABEL: @prints(
; CHECK-NEXT: entry:
; CHECK-NEXT: %result = alloca i32
; CHECK: call i32 (i8 addrspace(2)*, ...) @_Z6printfPU3AS2Kcz(
; CHECK: store volatile i32 %{{.*}}, i32* %result
; CHECK: ret void
define void @prints() {
entry:
  %r = call i32 (i8 addrspace(2)*, ...) @_Z6printfPU3AS2Kcz(i8 addrspace(2)* getelementptr ([3 x i8], [3 x i8] addrspace(2)* @format, i64 0, i64 0))
  ret void
}

; A result that is read needs no slot, nor does a commit, which has none.
; CHECK-LABEL: @reads(
; CHECK-NOT: alloca
; CHECK: ret i32
define i32 @reads(i8 addrspace(1)* %pipe, i8 addrspace(1)* %id) {
entry:
  %r = call i32 (i8 addrspace(2)*, ...) @_Z6printfPU3AS2Kcz(i8 addrspace(2)* getelementptr ([3 x i8], [3 x i8] addrspace(2)* @format, i64 0, i64 0))
  call void @__commit_read_pipe_lock(i8 addrspace(1)* %pipe, i8 addrspace(1)* %id)
  ret i32 %r
}

@format = addrspace(2) constant [3 x i8] c"hi\00"
declare i32 @_Z6printfPU3AS2Kcz(i8 addrspace(2)*, ...)
declare void @__commit_read_pipe_lock(i8 addrspace(1)*, i8 addrspace(1)*)
