// Interoperability with Debian's crashmail as a hub that packs our mail into
// ZIP bundles (its PACKER setting, and our NODE line naming it): the
// bundles it puts into its outbound for us, delivered into our inbound
// directory as a mailer delivers them, are tossed by `tarnwick U`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

TEST(Crashmail, TheZipBundlesCrashmailPacksForUsAreTossed) {
  const std::string crashwrite = FindProgram("crashwrite"), crashmail = FindProgram("crashmail"),
                    zip = FindProgram("zip");
  if (crashwrite.empty() || crashmail.empty() || zip.empty())
    GTEST_SKIP() << "crashmail or zip is missing: apt-get install crashmail zip";
  // The hub 2:250/14 takes echomail from its downlink 250/20 and packs what
  // it sends us, 250/1, with zip; packets of at most 1 KB, so that every
  // message goes out in a packet of its own.
  TempDir cm;
  const std::vector<CrashmailArea> areas = {{"FIDO_CHAT", {"2:250/20.0", "2:250/1.0"}}};
  MakeCrashmailDirs(cm.path(), areas);
  std::string prefs = CrashmailPrefs(cm.path(), "2:250/14.0", {"2:250/20.0", "2:250/1.0"}, areas, false);
  const std::string ourNode = "NODE 2:250/1.0 \"\" \"\"";
  ASSERT_NE(prefs.find(ourNode), std::string::npos) << prefs;
  prefs.replace(prefs.find(ourNode), ourNode.size(), "NODE 2:250/1.0 \"ZIP\" \"\"");
  prefs = "PACKER \"ZIP\" \"" + zip + " -j %a %f\" \"unzip -j %a\" \"PK\"\r\nMAXPKTSIZE 1\r\n" + prefs;
  WriteFile(cm / "prefs", prefs);
  std::string text;
  for (int i = 0; i < 20; ++i) text += "A line of the text that fills the packet, number " + std::to_string(i) + ".\n";
  const std::vector<std::string> subjects = {"Bundled one", "Bundled two", "Bundled three"};
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    TempDir d;
    WriteFile(d / "text.txt", text);
    const RunResult w = RunProgram(
        d.path(), crashwrite,
        {"DIR", d.path(), "FROMNAME", "Eve Downlink", "FROMADDR", "2:250/20", "TONAME", "All", "TOADDR",
         "2:250/14", "SUBJECT", subjects[i], "AREA", "FIDO_CHAT", "ORIGIN", "Downstream", "TEXT",
         d / "text.txt"});
    ASSERT_EQ(w.exitCode, 0) << w.out;
    // crashwrite's MSGID serials come from the clock: the last digit of
    // each is made its own, so that no message is a dupe of another.
    std::string packet;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      if (e.path().extension() == ".pkt") packet = ReadFile(e.path().string());
    const std::size_t msgid = packet.find("\x01MSGID: ");
    ASSERT_NE(msgid, std::string::npos);
    packet[packet.find('\r', msgid) - 1] = static_cast<char>('a' + i);
    WriteFile(cm / ("inb/0000000" + std::to_string(i) + ".pkt"), packet);
  }
  const RunResult toss = RunProgram(cm.path(), crashmail, {"TOSS", "SETTINGS", cm / "prefs"});
  ASSERT_EQ(toss.exitCode, 0) << toss.out;

  // The flow file for us lists the bundles to send ("^" deletes after).
  const std::vector<std::string> flow = LfLines(ReadFile(cm / "outb/00fa0001.flo"));
  std::vector<std::string> bundles;
  for (std::string line : flow) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) line.erase(0, 1);
    if (!line.empty()) bundles.push_back(line);
  }
  ASSERT_GE(bundles.size(), 1u) << ReadFile(cm / "crashmail.log");

  BbsTree bbs;
  const TestBoard chat = bbs.AddBoard(1, "chat");
  bbs.WriteBoardList();
  bbs.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
  bbs.WriteSetup({"NOSETUP", "AREA 1 FIDO_CHAT 250/14"});
  MakeDirs(bbs.Path("in"));
  for (const std::string& b : bundles) {
    const std::string name = std::filesystem::path(b).filename().string();
    const std::string bytes = ReadFile(b);
    ASSERT_EQ(bytes.substr(0, 2), "PK") << b;
    WriteFile(bbs.Path("in/" + name), bytes);
  }
  const RunResult r = bbs.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, int> stored;
  for (const TestHeader& h : bbs.Headers(chat)) ++stored[h.subject];
  EXPECT_EQ(stored, (std::map<std::string, int>{{"Bundled one", 1}, {"Bundled two", 1}, {"Bundled three", 1}}))
      << r.out;
  for (const std::string& b : bundles)
    EXPECT_FALSE(PathExists(bbs.Path("in/" + std::filesystem::path(b).filename().string())));
  EXPECT_NE(r.out.find("  Unpacking bundle " + bbs.Path("in/")), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnwick::testing
