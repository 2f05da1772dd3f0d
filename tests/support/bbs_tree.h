// Temporary directories, files and runs of the built binary for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A temporary directory removed with everything in it at the end of a test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of a name inside the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Writes a file (creating its directories); bytes as given.
void WriteFile(const std::string& path, std::string_view bytes);
// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
// True when the path exists.
bool PathExists(const std::string& path);
// Creates a directory and its parents.
void MakeDirs(const std::string& path);

// The number of files this process holds open.
std::size_t OpenDescriptors();

// Joins lines with CR LF after each.
std::string CrLf(const std::vector<std::string>& lines);

// The result of running the binary.
struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs build/tarnwick with the arguments in `dir` as the current directory.
RunResult RunTarnwick(const std::string& dir, const std::vector<std::string>& args);

// A process of the built binary started in `dir` (its input and standard
// output on /dev/null), to be killed or waited for; and its wait: the exit
// code, or 128 + the signal that ended it.
int StartTarnwick(const std::string& dir, const std::vector<std::string>& args);
int WaitForTarnwick(int pid);
// Runs any program with arguments in `dir`.
RunResult RunProgram(const std::string& dir, const std::string& program,
                     const std::vector<std::string>& args);

// Splits the output at CR LF into lines (a final unterminated piece is a line).
std::vector<std::string> Lines(std::string_view out);

// Splits text at LF into lines, as tarnwick-dump and the demo write them.
std::vector<std::string> LfLines(const std::string& text);

// True when `lines` holds `want` as a contiguous run.
bool ContainsRun(const std::vector<std::string>& lines, const std::vector<std::string>& want);

// Byte helpers for building binary fixtures.
void AppendWord(std::string& out, uint16_t value);
std::string Counted(std::string_view text, std::size_t capacity);

}  // namespace tarnwick::testing
