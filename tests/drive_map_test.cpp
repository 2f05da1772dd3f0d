// Drive letters: DOS paths resolved through DRIVE lines onto host
// directories, with names matched in any case.
#include <gtest/gtest.h>

#include "config/setup_reader.h"
#include "platform/files.h"
#include "platform/host_file_system.h"
#include "platform/paths.h"
#include "support/bbs_tree.h"
#include "support/in_process.h"

namespace tarnwick::testing {
namespace {

TEST(DriveMap, ResolvesDosPathsOntoTheMappedDirectoryInAnyCase) {
  TempDir dir;
  MakeDirs(dir / "c/QUORB/MSG");
  WriteFile(dir / "c/QUORB/MSG/CHAT.MES", "x");
  platform::HostFileSystem files;
  platform::Disk disk{&files, {}};
  platform::MapDrive(disk, 'c', dir.path() + "/c");
  // Existing components are found whatever their spelling on disk.
  EXPECT_EQ(platform::ResolvePath(disk, "C:\\QUORB\\MSG\\CHAT.MES"), dir / "c/QUORB/MSG/CHAT.MES");
  EXPECT_EQ(platform::ResolvePath(disk, "c:\\quorb\\msg\\chat.mes"), dir / "c/QUORB/MSG/CHAT.MES");
  EXPECT_EQ(platform::ResolvePath(disk, "C:/Quorb/Msg/Chat.mes"), dir / "c/QUORB/MSG/CHAT.MES");
  // A new file keeps the spelling the program asks for.
  EXPECT_EQ(platform::ResolvePath(disk, "C:\\QUORB\\MSG\\00FA000E.out"), dir / "c/QUORB/MSG/00FA000E.out");
  EXPECT_TRUE(platform::FileExists(disk, "c:\\QUORB\\msg\\Chat.Mes"));
  // Another drive letter is not mapped: the path is taken relative.
  EXPECT_EQ(platform::ResolvePath(disk, "D:\\QUORB"), "QUORB");
  // Even when the same name exists at the host's root.
  EXPECT_EQ(platform::ResolvePath(disk, "D:\\tmp"), "tmp");
  // Host paths pass through.
  EXPECT_EQ(platform::ResolvePath(disk, dir / "c/QUORB"), dir / "c/QUORB");
}

TEST(DriveMap, DriveRootsSeparatorsAndNewNames) {
  TempDir dir;
  MakeDirs(dir / "c/QUORB/MSG");
  MakeDirs(dir / "d/FIDO/OUT");
  WriteFile(dir / "d/FIDO/OUT/00FA000E.OUT", "x");
  platform::HostFileSystem files;
  platform::Disk disk{&files, {}};
  platform::MapDrive(disk, 'C', dir / "c");
  platform::MapDrive(disk, 'd', dir / "d/");  // a host directory given with its separator
  const struct {
    const char* path;
    std::string host;
  } cases[] = {
      {"C:", dir / "c"},
      {"C:\\", dir / "c/"},
      {"C:QUORB\\MSG", dir / "c/QUORB/MSG"},       // no root: from the drive's directory
      {"c:\\quorb\\msg\\", dir / "c/QUORB/MSG/"},  // the final separator stays
      {"C:\\QUORB\\NEW\\FILE.TXT", dir / "c/QUORB/NEW/FILE.TXT"},
      {"D:\\FIDO\\OUT\\00FA000E.out", dir / "d/FIDO/OUT/00FA000E.OUT"},
      {"d:/fido/out/01040003.out", dir / "d/FIDO/OUT/01040003.out"},
      {"E:QUORB", "QUORB"},
      {"E:", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ResolvePath(disk, c.path), c.host) << c.path;
}

TEST(DriveMap, SetupLineMapsTheDriveAndMalformedLinesAreCommandErrors) {
  InProcessRun run;
  MakeDirs(run.dir / "dos");
  std::size_t pos = 6;
  config::DriveLine d = config::ReadDriveLine(run.ctx, "DRIVE e: " + (run.dir / "dos"), pos);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.letter, 'E');
  ASSERT_NE(platform::MappedDrive(run.ctx.disk.drives, "E:\\X"), nullptr);
  EXPECT_EQ(*platform::MappedDrive(run.ctx.disk.drives, "e:\\X"), run.dir / "dos");

  for (const char* bad : {"DRIVE", "DRIVE C:", "DRIVE C /x", "DRIVE 1: /x", "DRIVE CC: /x"}) {
    std::size_t p = 6;
    EXPECT_FALSE(config::ReadDriveLine(run.ctx, bad, p).ok) << bad;
  }
}

TEST(DriveMap, HostDirectoryIsFoundInAnyCaseLikeEveryHostPath) {
  // The check finds the directory of a DRIVE line in any case; so do runs.
  TempDir dir;
  MakeDirs(dir / "dosc/QUORB");
  WriteFile(dir / "dosc/QUORB/QUORBLST.BBS", CrLf({"1,X,Chat,C:\\QUORB\\CHAT"}));
  WriteFile(dir / "dosc/QUORB/STARTUP.BBS", CrLf({"MESSAGE LINES 40"}));
  WriteFile(dir / "Tarnwick.cfg", CrLf({"DRIVE C: " + (dir / "DOSC"), "QUORB_DIR C:\\QUORB",
                                        "AREA 1 FIDO_CHAT"}));
  RunResult r = RunTarnwick(dir.path(), {"C"});
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"Drive C: -> " + (dir / "DOSC") + " - Area Exists!",
                                         "Quorb Dir: C:\\QUORB - Area Exists!",
                                         "Defined Message Area: 1 -> Quorb Area: Chat"}))
      << r.out;

  InProcessRun run;
  MakeDirs(run.dir / "dosc");
  std::size_t pos = 6;
  config::DriveLine d = config::ReadDriveLine(run.ctx, "DRIVE C: " + (run.dir / "DOSC"), pos);
  EXPECT_EQ(d.hostDir, run.dir / "DOSC");  // as written, for the report
  ASSERT_NE(platform::MappedDrive(run.ctx.disk.drives, "C:"), nullptr);
  EXPECT_EQ(*platform::MappedDrive(run.ctx.disk.drives, "C:"), run.dir / "dosc");
}

TEST(DriveMap, CheckReportsEachDriveAndResolvesLaterPathsThroughIt) {
  TempDir dir;
  MakeDirs(dir / "dosc/QUORB/MSG");
  MakeDirs(dir / "dosc/FIDO/OUT");
  WriteFile(dir / "dosc/QUORB/QUORBLST.BBS", CrLf({"12,X,General Chat,C:\\QUORB\\MSG\\CHAT"}));
  // The board's files are found through the drive, in any case.
  for (const char* extension : {".LIN", ".MES", ".PTR"})
    WriteFile(dir / "dosc/QUORB/MSG/CHAT" + extension, "");
  WriteFile(dir / "TARNWICK.CFG",
            CrLf({"DRIVE C: " + (dir / "dosc"), "DRIVE D: " + (dir / "nosuch"),
                  "QUORB_DIR C:\\QUORB", "OUTBOUND C:\\FIDO\\OUT", "INBOUND C:\\FIDO\\IN",
                  "AREA 12 FIDO_CHAT 250/12", "DRIVE C:"}));
  RunResult r = RunTarnwick(dir.path(), {"C", "tarnwick.cfg"});
  EXPECT_EQ(r.exitCode, 1);  // the report shows problems
  auto lines = Lines(r.out);
  EXPECT_TRUE(ContainsRun(lines, {"Drive C: -> " + (dir / "dosc") + " - Area Exists!",
                                  "Drive D: -> " + (dir / "nosuch") + " - Area Does NOT exist!!!",
                                  "Quorb Dir: C:\\QUORB - Area Exists!",
                                  "Outbound Dir: C:\\FIDO\\OUT - Area Exists!",
                                  "Inbound Dir: C:\\FIDO\\IN - Area Does NOT exist!!!",
                                  "Defined Message Area: 12 -> Quorb Area: General Chat",
                                  "  **  Command error #1 in tarnwick.cfg at line  7"}))
      << r.out;
}

}  // namespace
}  // namespace tarnwick::testing
