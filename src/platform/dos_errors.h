// DOS / runtime error numbers, the program's error vocabulary for log lines
// and exit codes. Host errors are mapped to them in one place (host_file_system.cpp).
#pragma once

namespace tarnwick::platform {

inline constexpr int kOk = 0;
// What the host cannot do (hard links on a file system without them).
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kOutOfMemory = 8;
inline constexpr int kInvalidAccess = 12;
inline constexpr int kLockViolation = 33;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kFileNotOpen = 103;
// Any host error without a DOS counterpart.
inline constexpr int kGeneralFailure = 31;

// Maps a host errno value to the numbers above.
int DosErrorFromErrno(int err);

}  // namespace tarnwick::platform
