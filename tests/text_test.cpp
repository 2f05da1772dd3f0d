/*
 * Pins down the text helpers with fixed inputs and expected results. The case tables are checked
 * over the whole byte range, the parsing and token tests run from small tables, and the rest are
 * single comparisons. Tokenising is the one helper here with state: the caller's position goes in,
 * and comes back moved past what was read.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::platform {
namespace {

TEST(CaseTables, UpperCaseChangesExactlyTheListedBytes) {
  // Every byte that UpperCase changes, with its capital.
  std::map<int, int> changed;
  for (int c = 'a'; c <= 'z'; ++c) changed[c] = c - 32;
  const int pairs[][2] = {{129, 154}, {130, 144}, {131, 65}, {132, 142}, {133, 65}, {134, 143},
                          {135, 128}, {136, 69},  {137, 69}, {138, 69},  {139, 73}, {140, 73},
                          {141, 73},  {145, 146}, {147, 79}, {148, 153}, {149, 79}, {150, 85},
                          {151, 85},  {152, 89},  {160, 65}, {161, 73},  {162, 79}, {163, 85},
                          {164, 165}, {166, 65},  {167, 79}};
  for (const auto& p : pairs) changed[p[0]] = p[1];
  for (int c = 0; c < 256; ++c) {
    // A byte without an entry must come back as itself, so a stray extra mapping fails here just
    // as a missing one does.
    int want = changed.count(c) ? changed[c] : c;
    EXPECT_EQ(UpperChar(static_cast<unsigned char>(c)), want) << "byte " << c;
  }
}

// Lowering does not undo raising: 131 is raised to 65, but 65 is lowered to 97. The two tables
// therefore need separate lists.
TEST(CaseTables, LowerCaseChangesExactlyTheListedBytes) {
  std::map<int, int> changed;
  for (int c = 'A'; c <= 'Z'; ++c) changed[c] = c + 32;
  const int pairs[][2] = {{128, 135}, {142, 132}, {143, 134}, {144, 130},
                          {146, 145}, {153, 148}, {154, 129}, {165, 164}};
  for (const auto& p : pairs) changed[p[0]] = p[1];
  for (int c = 0; c < 256; ++c) {
    int want = changed.count(c) ? changed[c] : c;
    EXPECT_EQ(LowerChar(static_cast<unsigned char>(c)), want) << "byte " << c;
  }
}

TEST(TextToNumber, Table) {
  struct Case {
    const char* text;
    bool ok;
    // Compared for rejected texts too, so a failed parse must leave 0 here and not the digits read
    // so far: "12 " gives 0, not 12.
    int32_t value;
  } cases[] = {
      {"12", true, 12},          {"  12", true, 12},        {"+7", true, 7},
      {"-1", true, -1},          {"$1F", true, 31},         {"$ff", true, 255},
      {"-$10", true, -16},       {"0", true, 0},            {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},                     {"2147483648", false, 0},
      {"$80000000", false, 0},   {"", false, 0},            {"-", false, 0},
      {"$", false, 0},           {"12 ", false, 0},         {"1x", false, 0},
      {"x", false, 0},           {"1.5", false, 0},         {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    Number n = TextToNumber(c.text);
    EXPECT_EQ(n.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
  }
}

TEST(TextToNumber, SixteenBitFieldsRejectWhatDoesNotFit) {
  EXPECT_EQ(TextToNumber16("65535").value, 65535);
  EXPECT_TRUE(TextToNumber16("65535").ok);
  // 65,536 is one above the largest 16-bit value; it must be refused with value 0 and not wrapped
  // round.
  EXPECT_FALSE(TextToNumber16("65536").ok);
  EXPECT_EQ(TextToNumber16("65536").value, 0);
  EXPECT_FALSE(TextToNumber16("-1").ok);
}

TEST(NextToken, Table) {
  struct Case {
    const char* line;
    char delimiter;
    std::size_t start;
    const char* token;
    // Positions count from 1. In "OUTBOUND C:\OUT" the blank is at 9, so the next token starts at
    // 10. A token that ends with the line moves the position as if a delimiter followed: length 15
    // gives 17.
    std::size_t after;
  } cases[] = {
      {"OUTBOUND C:\\OUT", ' ', 1, "OUTBOUND", 10},
      {"OUTBOUND C:\\OUT", ' ', 10, "C:\\OUT", 17},
      {"   word", ' ', 1, "word", 9},
      {"a,b ,c", ',', 3, "b ", 6},          // trailing blanks before the delimiter stay
      {"", ' ', 1, "", 2},
      {"x", ' ', 5, "", 6},                  // nothing left
      {"ab{comment}cd x", ' ', 1, "abcd", 15},
      {"a{unclosed", ' ', 1, "a", 12},      // no "}": past the end
      {"{comment line", ' ', 1, "{comment", 10},  // "{" first is collected
      {"NAME John Smith:Jack", ':', 6, "John Smith", 17},
      {"tab\there x", ' ', 1, "tab\there", 10},   // tabs are not blanks
  };
  for (const auto& c : cases) {
    std::size_t pos = c.start;
    EXPECT_EQ(NextToken(c.line, c.delimiter, pos), c.token) << c.line;
    EXPECT_EQ(pos, c.after) << c.line;
  }
}

TEST(NextToken, KeepsAtMostEightyBytes) {
  std::string line(100, 'x');
  std::size_t pos = 1;
  EXPECT_EQ(NextToken(line, ' ', pos).size(), 80u);
  // The 20 bytes beyond the limit are dropped but still passed over: 100 + 2 = 102. Otherwise they
  // would come back as the next token.
  EXPECT_EQ(pos, 102u);
}

TEST(TextHelpers, TrimAndSeparators) {
  EXPECT_EQ(Trim(std::string("\t x \x01\r")), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(AddBackslash("C:\\BBS"), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash("C:\\BBS\\"), "C:\\BBS\\");
  // The two helpers differ on a bare drive and on empty text: AddBackslash leaves both alone,
  // while AppendSeparator adds a separator to both.
  EXPECT_EQ(AddBackslash("C:"), "C:");
  EXPECT_EQ(AddBackslash("/srv/bbs"), "/srv/bbs/");
  EXPECT_EQ(AddBackslash("bbs"), "bbs/");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AppendSeparator(""), "/");
  EXPECT_EQ(AppendSeparator("C:"), "C:\\");
  EXPECT_EQ(AppendSeparator("/srv/bbs/"), "/srv/bbs/");
}

TEST(TextHelpers, NumberForms) {
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(RightAligned(7, 2), " 7");
  // The width is a minimum: a longer number keeps its digits.
  EXPECT_EQ(RightAligned(123, 2), "123");
  EXPECT_EQ(TwoDigits(3), "03");
  EXPECT_EQ(HexDigits(250, 4), "00FA");
  EXPECT_EQ(HexDigits(65535, 4), "FFFF");
}

}  // namespace
}  // namespace tarnwick::platform
