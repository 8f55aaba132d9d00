; The entry points that the front end calls for the pipe built-ins, which OpenCL C cannot define: a pipe is the
; address of its memory and a reservation the address of its first slot, which pipes.cl takes as they are. The sizes
; and alignments of packets that the calls pass are the pipe's own.

%opencl.pipe_ro_t = type opaque
%opencl.pipe_wo_t = type opaque
%opencl.reserve_id_t = type opaque
%struct.clcc_pipe = type opaque

declare i32 @__vesl_pipe_read(%struct.clcc_pipe addrspace(1)*, i8 addrspace(4)*)
declare i32 @__vesl_pipe_write(%struct.clcc_pipe addrspace(1)*, i8 addrspace(4)*)
declare i32 @__vesl_pipe_read_reserved(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*, i32, i8 addrspace(4)*)
declare i32 @__vesl_pipe_write_reserved(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*, i32, i8 addrspace(4)*)
declare i8 addrspace(1)* @__reserve_read_pipe_lock(%struct.clcc_pipe addrspace(1)*, i32)
declare i8 addrspace(1)* @__reserve_write_pipe_lock(%struct.clcc_pipe addrspace(1)*, i32)
declare void @__commit_read_pipe_lock(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*)
declare void @__commit_write_pipe_lock(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*)
declare i8 addrspace(1)* @__vesl_pipe_group_reserve(%struct.clcc_pipe addrspace(1)*, i32, i1)
declare void @__vesl_pipe_group_commit(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*, i1)
declare i8 addrspace(1)* @__vesl_pipe_sub_group_reserve(%struct.clcc_pipe addrspace(1)*, i32, i1)
declare void @__vesl_pipe_sub_group_commit(%struct.clcc_pipe addrspace(1)*, i8 addrspace(1)*, i1)
declare i32 @__vesl_pipe_packets(%struct.clcc_pipe addrspace(1)*)
declare i32 @__vesl_pipe_capacity(%struct.clcc_pipe addrspace(1)*)

; ---- Packets

define i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %packet, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_read(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(4)* %packet)
  ret i32 %result
}

define i32 @__write_pipe_2(%opencl.pipe_wo_t addrspace(1)* %pipe, i8 addrspace(4)* %packet, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_write(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(4)* %packet)
  ret i32 %result
}

define i32 @__read_pipe_4(%opencl.pipe_ro_t addrspace(1)* %pipe, %opencl.reserve_id_t addrspace(1)* %id, i32 %index,
                          i8 addrspace(4)* %packet, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  %result = call i32 @__vesl_pipe_read_reserved(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot,
                                                i32 %index, i8 addrspace(4)* %packet)
  ret i32 %result
}

define i32 @__write_pipe_4(%opencl.pipe_wo_t addrspace(1)* %pipe, %opencl.reserve_id_t addrspace(1)* %id, i32 %index,
                           i8 addrspace(4)* %packet, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  %result = call i32 @__vesl_pipe_write_reserved(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot,
                                                 i32 %index, i8 addrspace(4)* %packet)
  ret i32 %result
}

; ---- Reservations of a work-item

define %opencl.reserve_id_t addrspace(1)* @__reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe, i32 %count,
                                                              i32, i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__reserve_read_pipe_lock(%struct.clcc_pipe addrspace(1)* %memory, i32 %count)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define %opencl.reserve_id_t addrspace(1)* @__reserve_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe, i32 %count,
                                                               i32, i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__reserve_write_pipe_lock(%struct.clcc_pipe addrspace(1)* %memory, i32 %count)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define void @__commit_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe, %opencl.reserve_id_t addrspace(1)* %id, i32,
                                i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__commit_read_pipe_lock(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot)
  ret void
}

define void @__commit_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe, %opencl.reserve_id_t addrspace(1)* %id, i32,
                                 i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__commit_write_pipe_lock(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot)
  ret void
}

; ---- Reservations of a work group and of a sub-group: true for reading

define %opencl.reserve_id_t addrspace(1)* @__work_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe,
                                                                         i32 %count, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__vesl_pipe_group_reserve(%struct.clcc_pipe addrspace(1)* %memory, i32 %count, i1 true)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define %opencl.reserve_id_t addrspace(1)* @__work_group_reserve_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe,
                                                                          i32 %count, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__vesl_pipe_group_reserve(%struct.clcc_pipe addrspace(1)* %memory, i32 %count, i1 false)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define void @__work_group_commit_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe,
                                           %opencl.reserve_id_t addrspace(1)* %id, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__vesl_pipe_group_commit(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot, i1 true)
  ret void
}

define void @__work_group_commit_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe,
                                            %opencl.reserve_id_t addrspace(1)* %id, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__vesl_pipe_group_commit(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot, i1 false)
  ret void
}

define %opencl.reserve_id_t addrspace(1)* @__sub_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe,
                                                                        i32 %count, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__vesl_pipe_sub_group_reserve(%struct.clcc_pipe addrspace(1)* %memory, i32 %count,
                                                               i1 true)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define %opencl.reserve_id_t addrspace(1)* @__sub_group_reserve_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe,
                                                                         i32 %count, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = call i8 addrspace(1)* @__vesl_pipe_sub_group_reserve(%struct.clcc_pipe addrspace(1)* %memory, i32 %count,
                                                               i1 false)
  %id = bitcast i8 addrspace(1)* %slot to %opencl.reserve_id_t addrspace(1)*
  ret %opencl.reserve_id_t addrspace(1)* %id
}

define void @__sub_group_commit_read_pipe(%opencl.pipe_ro_t addrspace(1)* %pipe,
                                          %opencl.reserve_id_t addrspace(1)* %id, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__vesl_pipe_sub_group_commit(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot, i1 true)
  ret void
}

define void @__sub_group_commit_write_pipe(%opencl.pipe_wo_t addrspace(1)* %pipe,
                                           %opencl.reserve_id_t addrspace(1)* %id, i32, i32) #1 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %slot = bitcast %opencl.reserve_id_t addrspace(1)* %id to i8 addrspace(1)*
  call void @__vesl_pipe_sub_group_commit(%struct.clcc_pipe addrspace(1)* %memory, i8 addrspace(1)* %slot, i1 false)
  ret void
}

; ---- Queries

define i32 @__get_pipe_num_packets_ro(%opencl.pipe_ro_t addrspace(1)* %pipe, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_packets(%struct.clcc_pipe addrspace(1)* %memory)
  ret i32 %result
}

define i32 @__get_pipe_num_packets_wo(%opencl.pipe_wo_t addrspace(1)* %pipe, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_packets(%struct.clcc_pipe addrspace(1)* %memory)
  ret i32 %result
}

define i32 @__get_pipe_max_packets_ro(%opencl.pipe_ro_t addrspace(1)* %pipe, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_ro_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_capacity(%struct.clcc_pipe addrspace(1)* %memory)
  ret i32 %result
}

define i32 @__get_pipe_max_packets_wo(%opencl.pipe_wo_t addrspace(1)* %pipe, i32, i32) #0 {
  %memory = bitcast %opencl.pipe_wo_t addrspace(1)* %pipe to %struct.clcc_pipe addrspace(1)*
  %result = call i32 @__vesl_pipe_capacity(%struct.clcc_pipe addrspace(1)* %memory)
  ret i32 %result
}

define zeroext i1 @_Z19is_valid_reserve_id13ocl_reserveid(%opencl.reserve_id_t addrspace(1)* %id) #0 {
  %valid = icmp ne %opencl.reserve_id_t addrspace(1)* %id, null
  ret i1 %valid
}

attributes #0 = { alwaysinline nounwind }
attributes #1 = { alwaysinline convergent nounwind }
