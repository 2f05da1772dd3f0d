// A host directory tree copied into a MemoryFileSystem under the same
// absolute paths, and back: a test lays out a BBS with the usual fixtures,
// runs the program on it in memory (with faults), then looks at what the
// run left with the usual readers, or runs the binary on it.
#pragma once

#include <string>

#include "platform/memory_file_system.h"

namespace tarnwick::testing {

// Copies the files and directories under `hostDir` (the directory itself
// included) into the file system, and makes `hostDir` its current
// directory. Read-only files stay read-only.
void LoadTree(platform::MemoryFileSystem& fs, const std::string& hostDir);

// Makes `to` hold copies of the files and directories of `from`, with its
// current directory, and no open file, lock, fault or count.
void CopyFiles(const platform::MemoryFileSystem& from, platform::MemoryFileSystem& to);

// Makes the host tree under `hostDir` what the file system holds there:
// files written, files the file system lacks removed.
void StoreTree(const platform::MemoryFileSystem& fs, const std::string& hostDir);

// Reads a whole file of the file system, without counting the call or
// faults; empty when it does not exist or is a directory.
std::string ReadFile(const platform::MemoryFileSystem& fs, const std::string& path);

}  // namespace tarnwick::testing
