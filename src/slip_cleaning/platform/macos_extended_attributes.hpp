// The extended-attribute calls of macOS's <sys/xattr.h>, as xattr(2)'s manual pages declare
// them, for toolchains whose macOS headers lack that header (the cross-compiler the test
// script uses); Apple's own SDK has it and is used where it is there.
#pragma once

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
#include <sys/types.h>

extern "C" {
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, u_int32_t position,
                 int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, u_int32_t position,
                  int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, u_int32_t position,
              int options);
int fremovexattr(int fd, const char* name, int options);
}

#define XATTR_NOFOLLOW 0x0001
#endif
