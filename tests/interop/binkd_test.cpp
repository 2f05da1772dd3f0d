// Interoperability with Debian's binkd, a FidoNet mailer: two binkd on
// 127.0.0.1, one for our system whose outbound is Tarnwick's outbound
// directory and whose inbound is Tarnwick's inbound, one for the peer
// 2:250/14. The packets that `tarnwick P` wrote for the peer reach it intact
// and leave our outbound; the peer's mail for us lands as a *.pkt in our
// inbound. Every wait is bounded; both binkd are killed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

constexpr double kStartSeconds = 15;    // a server is listening within this
constexpr double kSessionSeconds = 60;  // a polling binkd has done its session within this

// One binkd system of the test.
struct BinkdSide {
  std::string address;                  // e.g. "2:250/1"
  std::string dir;                      // its log and config
  std::string outbound, inbound;
  uint16_t port = 0;                    // where it listens
  std::string peerAddress;              // the one system it knows
  std::string peerHost;                 // "127.0.0.1:<port>", or "-" when it never calls
};

std::string BinkdConfig(const BinkdSide& s) {
  return "log " + s.dir + "/binkd.log\n"
         "loglevel 6\n"
         "domain fidonet " + s.outbound + " 2\n"
         "address " + s.address + "@fidonet\n"
         "sysname \"Test " + s.address + "\"\n"
         "sysop \"Test Sysop\"\n"
         "location \"Loopback\"\n"
         "nodeinfo 115200,TCP,BINKP\n"
         "inbound " + s.inbound + "\n"
         "inbound-nonsecure " + s.inbound + "\n"
         "iport " + std::to_string(s.port) + "\n"
         "listen 127.0.0.1\n"
         "timeout 30s\n"
         "connect-timeout 10s\n"
         "node " + s.peerAddress + "@fidonet " + s.peerHost + " secret\n";
}

// The files of a directory by name, their contents.
std::vector<std::pair<std::string, std::string>> Files(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), ReadFile(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

// Our BBS: an echo board linked to the peer 250/14 and to 260/3, a netmail
// board with a message for the peer. One pack run fills the outbound.
struct OurBbs {
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");

  OurBbs() {
    t.WriteBoardList();
    t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
    t.WriteSetup({"NOSETUP", "AREA 1 FIDO_CHAT 250/14 260/3", "EMAIL 2"});
    for (const TestBoard& b : {chat, mail}) t.SetPointer(b, 1, 0);  // the packer is user 1
    TestHeader echo;
    echo.from = "JOHN SMITH";
    echo.to = "ALL";
    echo.subject = "Over the wire";
    t.AddMessage(chat, echo, {"Sent by binkd."});
    TestHeader net;
    net.from = "JOHN SMITH";
    net.to = "TEST SYSOP";
    net.subject = "Netmail";
    net.isPrivate = 1;
    t.AddMessage(mail, net, {"TO: 250/14", "For your eyes."});
    MakeDirs(t.Path("in"));
  }
};

// Runs one binkd session between our system and the peer; `weCall` decides
// which side polls. Checks what each side holds afterwards.
void ExchangeMail(bool weCall) {
  std::string binkd = FindProgram("binkd");
  if (binkd.empty()) GTEST_SKIP() << "binkd is missing: install binkd (apt-get install binkd)";
  OurBbs bbs;
  RunResult pack = bbs.t.Run({"P"});
  ASSERT_EQ(pack.exitCode, 0) << pack.out;
  std::string forPeer = ReadFile(bbs.t.Path("out/00FA000E.out"));
  std::string forOther = ReadFile(bbs.t.Path("out/01040003.out"));
  ASSERT_EQ(ParsePacket(forPeer).messages.size(), 2u);
  ASSERT_EQ(ParsePacket(forOther).messages.size(), 1u);

  TempDir work;
  BinkdSide ours{"2:250/1", work / "ours", bbs.t.Path("out"), bbs.t.Path("in"), FreeLoopbackPort(),
                 "2:250/14", ""};
  BinkdSide peer{"2:250/14", work / "peer", work / "peer/outb", work / "peer/inb", FreeLoopbackPort(),
                 "2:250/1", ""};
  while (peer.port == ours.port) peer.port = FreeLoopbackPort();
  ours.peerHost = weCall ? "127.0.0.1:" + std::to_string(peer.port) : "-";
  peer.peerHost = weCall ? "-" : "127.0.0.1:" + std::to_string(ours.port);
  for (const BinkdSide* s : {&ours, &peer}) {
    MakeDirs(s->dir);
    MakeDirs(s->outbound);
    MakeDirs(s->inbound);
    WriteFile(s->dir + "/binkd.cfg", BinkdConfig(*s));
  }
  // The peer has a packet for us, named as BSO tools on Linux name it.
  std::string fromPeer = PacketBytes(250, 14, 250, 1, {TestPackedMessage{}});
  WriteFile(peer.outbound + "/00fa0001.out", fromPeer);

  const BinkdSide& server = weCall ? peer : ours;
  const BinkdSide& client = weCall ? ours : peer;
  BackgroundProgram serverRun(server.dir, binkd, {"-s", server.dir + "/binkd.cfg"}, server.dir + "/output");
  ASSERT_TRUE(WaitForText(server.dir + "/binkd.log", "listen on 127.0.0.1:" + std::to_string(server.port),
                          kStartSeconds))
      << ReadFile(server.dir + "/binkd.log") << ReadFile(server.dir + "/output");
  // -p: call, then end when nothing is left to do; -P: call this system
  // even without mail for it.
  BackgroundProgram clientRun(client.dir, binkd, {"-p", "-P", client.peerAddress, client.dir + "/binkd.cfg"},
                              client.dir + "/output");
  int exitCode = -1;
  ASSERT_TRUE(clientRun.WaitForExit(kSessionSeconds, exitCode))
      << ReadFile(client.dir + "/binkd.log") << ReadFile(server.dir + "/binkd.log");
  EXPECT_EQ(exitCode, 0) << ReadFile(client.dir + "/binkd.log");
  serverRun.Stop();
  std::string logs = ReadFile(ours.dir + "/binkd.log") + ReadFile(peer.dir + "/binkd.log");

  // The peer received our packet for it, byte for byte, under a .pkt name.
  auto received = Files(peer.inbound);
  ASSERT_EQ(received.size(), 1u) << logs;
  EXPECT_EQ(received[0].first.size(), 12u);
  EXPECT_EQ(received[0].first.substr(8), ".pkt");
  EXPECT_EQ(received[0].second, forPeer) << logs;
  // The mailer removed what it sent; the packet for 260/3 waits untouched.
  EXPECT_FALSE(PathExists(bbs.t.Path("out/00FA000E.out"))) << logs;
  EXPECT_EQ(ReadFile(bbs.t.Path("out/01040003.out")), forOther);
  // The peer's packet for us lies in our inbound as a *.pkt.
  auto ourInbound = Files(ours.inbound);
  ASSERT_EQ(ourInbound.size(), 1u) << logs;
  EXPECT_EQ(ourInbound[0].first.substr(8), ".pkt");
  EXPECT_EQ(ourInbound[0].second, fromPeer);
}

TEST(Binkd, OurMailerCallsThePeerAndDeliversThePackedMail) { ExchangeMail(true); }

TEST(Binkd, ThePeerCallsUsAndPicksUpThePackedMail) { ExchangeMail(false); }

}  // namespace
}  // namespace tarnwick::testing
