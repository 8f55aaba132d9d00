// Every call on a device node goes through here. Each behaves as the system call of its name, `errno` included.
//
// Which implementation answers is chosen when linking: plain system calls, or the simulator.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

extern "C" {

int osup_device_open(const char* path, int flags);
int osup_device_close(int fd);
int osup_device_fstat(int fd, struct stat* status);
int osup_device_ioctl(int fd, unsigned long request, void* argument);
ssize_t osup_device_read(int fd, void* buffer, size_t size);
// Always a shared mapping, at an address of the system's choice.
void* osup_device_mmap(size_t size, int protection, int fd, uint64_t offset);
int osup_device_munmap(void* address, size_t size);

}  // extern "C"
