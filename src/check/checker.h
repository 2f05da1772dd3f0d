// The setup check (mode C): reports what every setup line defines and
// whether the directories and boards it names exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::check {

// One board of the check's own table: its number, name and files.
struct CheckBoard {
  uint16_t number = 0;
  std::string name;  // third field of the board list line (<= 50)
  std::string stem;  // fourth field, as pack and unpack runs read it
};

// The boards that the check knows, in board-list order; it holds every
// board of the list.
struct CheckBoardTable {
  std::vector<CheckBoard> boards;
};

// Reads the setup file and writes the report through the log writer. True
// when the report shows no problem: no command error, no directory or
// board that does not exist, no board without its files, no line cut at
// 80 characters, a USER_PW password.
bool CheckSetupFile(RunContext& ctx);

// True when the directory can be made the current directory; the current
// directory is restored afterwards. An empty path exists.
bool DirectoryExists(RunContext& ctx, std::string_view path);

// Reads AddBackslash(directory) + "Quorblst.bbs" into the table: replacing
// what it held, or after it when `add` is set. False when the list cannot
// be opened: the table stays as it was, and nothing is reported.
bool ReadCheckBoardTable(RunContext& ctx, std::string_view directory, CheckBoardTable& table,
                         bool add);

// The first board of the table with the number, or nullptr.
const CheckBoard* FindCheckBoard(const CheckBoardTable& table, uint16_t number);

// The directory that the check tests for a directory keyword: the value with
// one final separator removed, unless it follows a drive colon or is the
// whole value (C:\OUT\ tests C:\OUT, C:\ tests C:\).
std::string DirectoryToTest(std::string_view value);

}  // namespace tarnwick::check
