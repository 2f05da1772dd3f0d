// Interoperability with Debian's binkd, a FidoNet mailer: two binkd on
// 127.0.0.1, one for our system whose outbound is Tarnwick's outbound
// directory and whose inbound is Tarnwick's inbound, one for the peer
// 2:250/14. The packets that `tarnwick P` wrote for the peer reach it intact
// and leave our outbound; the peer's mail for us lands as a *.pkt in our
// inbound, where `tarnwick U` imports it. Every wait is bounded; both binkd
// are killed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

constexpr double kStartSeconds = 10;    // a server is listening within this
constexpr double kSessionSeconds = 60;  // a polling binkd has done its session within this

// One binkd system of the test.
struct BinkdSide {
  std::string address;                  // e.g. "2:250/1"
  std::string dir;                      // its log and config
  std::string outbound, inbound;
  uint16_t port = 0;                    // where it listens
  std::string peerAddress;              // the one system it knows
  std::string peerHost;                 // "127.0.0.1:<port>", or "-" when it never calls
  std::string password = "secret";      // the session password; "-" for none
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
         // A received packet whose header names another system than the
         // one in session is set aside as *.bad.
         "check-pkthdr all bad\n"
         "node " + s.peerAddress + "@fidonet " + s.peerHost + " " + s.password + "\n";
}

// The files of a directory by name, their contents.
std::vector<std::pair<std::string, std::string>> Files(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), ReadFile(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

// How our system writes its addresses: without zones, or in zone 2 as
// binkd's own setup does.
enum class Zones { kNone, kZone2 };

// Our BBS: an echo board linked to the peer 250/14 and to 260/3, a netmail
// board with a message for the peer. One pack run fills the outbound.
struct OurBbs {
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");

  explicit OurBbs(Zones zones) {
    t.WriteBoardList();
    t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
    const bool zoned = zones == Zones::kZone2;
    t.WriteSetup({"NOSETUP", zoned ? "ORIGIN 2:250/1" : "ORIGIN 250/1",
                  zoned ? "AREA 1 FIDO_CHAT 2:250/14 2:260/3" : "AREA 1 FIDO_CHAT 250/14 260/3",
                  "EMAIL 2"});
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
    t.AddMessage(mail, net, {zoned ? "TO: 2:250/14" : "TO: 250/14", "For your eyes."});
    MakeDirs(t.Path("in"));
  }
};

// Starts `server` listening on a port that was free a moment ago; should
// another program have taken it meanwhile, binkd ends and another port is
// tried. Null when no attempt came up.
std::unique_ptr<BackgroundProgram> StartServer(const std::string& binkd, BinkdSide& server) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    server.port = FreeLoopbackPort();
    WriteFile(server.dir + "/binkd.cfg", BinkdConfig(server));
    std::vector<std::string> args = {"-s", server.dir + "/binkd.cfg"};
    auto run = std::make_unique<BackgroundProgram>(server.dir, binkd, args, server.dir + "/output");
    if (WaitForText(*run, server.dir + "/binkd.log", "listen on 127.0.0.1:" + std::to_string(server.port),
                    kStartSeconds))
      return run;
  }
  return nullptr;
}

// Runs one binkd session between our system and the peer; `weCall` decides
// which side polls. Checks what each side holds afterwards.
void ExchangeMail(bool weCall, Zones zones = Zones::kNone) {
  std::string binkd = FindProgram("binkd");
  if (binkd.empty()) GTEST_SKIP() << "binkd is missing: install binkd (apt-get install binkd)";
  OurBbs bbs(zones);
  RunResult pack = bbs.t.Run({"P"});
  ASSERT_EQ(pack.exitCode, 0) << pack.out;
  std::string forPeer = ReadFile(bbs.t.Path("out/00FA000E.out"));
  std::string forOther = ReadFile(bbs.t.Path("out/01040003.out"));
  ASSERT_EQ(ParsePacket(forPeer).messages.size(), 2u);
  ASSERT_EQ(ParsePacket(forOther).messages.size(), 1u);
  // The zone words of the packet header: origZone and destZone.
  const std::string zoneWords =
      zones == Zones::kZone2 ? std::string("\x02\0\x02\0", 4) : std::string(4, '\0');
  EXPECT_EQ(forPeer.substr(34, 4), zoneWords);
  EXPECT_EQ(forOther.substr(34, 4), zoneWords);

  TempDir work;
  BinkdSide ours{"2:250/1", work / "ours", bbs.t.Path("out"), bbs.t.Path("in"), 0, "2:250/14", "-"};
  BinkdSide peer{"2:250/14", work / "peer", work / "peer/outb", work / "peer/inb", 0, "2:250/1", "-"};
  for (const BinkdSide* s : {&ours, &peer}) {
    MakeDirs(s->dir);
    MakeDirs(s->outbound);
    MakeDirs(s->inbound);
  }
  // The peer has a packet for us, named as BSO tools on Linux name it.
  TestPackedMessage reply;
  reply.subject = "Back to you";
  reply.text = "AREA:FIDO_CHAT\rFrom the peer.\r";
  std::string fromPeer = PacketBytes(250, 14, 250, 1, {reply});
  WriteFile(peer.outbound + "/00fa0001.out", fromPeer);

  BinkdSide& server = weCall ? peer : ours;
  BinkdSide& client = weCall ? ours : peer;
  std::unique_ptr<BackgroundProgram> serverRun = StartServer(binkd, server);
  ASSERT_TRUE(serverRun) << ReadFile(server.dir + "/binkd.log") << ReadFile(server.dir + "/output");
  do client.port = FreeLoopbackPort();
  while (client.port == server.port);
  client.peerHost = "127.0.0.1:" + std::to_string(server.port);
  WriteFile(client.dir + "/binkd.cfg", BinkdConfig(client));
  // -p: call the systems that have mail waiting in the outbound, then end.
  // No poll is asked for: the mailer calls because it finds the packet.
  BackgroundProgram clientRun(client.dir, binkd, {"-p", client.dir + "/binkd.cfg"}, client.dir + "/output");
  int exitCode = -1;
  ASSERT_TRUE(clientRun.WaitForExit(kSessionSeconds, exitCode))
      << ReadFile(client.dir + "/binkd.log") << ReadFile(server.dir + "/binkd.log");
  EXPECT_EQ(exitCode, 0) << ReadFile(client.dir + "/binkd.log");
  serverRun->Stop();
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
  // ... where the unpack run finds it and files it on the echo board.
  RunResult unpack = bbs.t.Run({"U"});
  ASSERT_EQ(unpack.exitCode, 0) << unpack.out;
  std::vector<TestHeader> chat = bbs.t.Headers(bbs.chat);
  ASSERT_EQ(chat.size(), 2u) << unpack.out;
  EXPECT_EQ(chat[1].from, "JOHN DOE");
  EXPECT_EQ(chat[1].subject, "Back to you");
  EXPECT_EQ(bbs.t.MessageText(bbs.chat, chat[1]),
            (std::vector<std::string>{"ORIGIN:250/14 ", "From the peer."}));
}

TEST(Binkd, OurMailerFindsThePacketsCallsThePeerAndDeliversThem) { ExchangeMail(true); }

TEST(Binkd, ThePeerCallsOurMailerAndPicksUpThePackets) { ExchangeMail(false); }

// With "ORIGIN 2:250/1" the packet headers name zone 2; binkd sends and
// receives them as the others, and its header check takes them.
TEST(Binkd, OurMailerDeliversPacketsThatNameTheZone) { ExchangeMail(true, Zones::kZone2); }

TEST(Binkd, ThePeerPicksUpPacketsThatNameTheZone) { ExchangeMail(false, Zones::kZone2); }

// A node that is no link of ours, without a session password (binkd puts
// its files in the non-secure inbound, here the same directory), calls us
// with echomail and netmail for us: the echomail is held, the netmail is
// stored.
TEST(Binkd, MailFromANodeThatIsNoLinkIsHeldExceptItsNetmailForUs) {
  std::string binkd = FindProgram("binkd");
  if (binkd.empty()) GTEST_SKIP() << "binkd is missing: install binkd (apt-get install binkd)";
  OurBbs bbs(Zones::kNone);
  bbs.t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}, {"TEST SYSOP", "y"}});
  TempDir work;
  BinkdSide ours{"2:250/1", work / "ours", bbs.t.Path("out"), bbs.t.Path("in"), 0, "2:250/99", "-", "-"};
  BinkdSide peer{"2:250/99", work / "peer", work / "peer/outb", work / "peer/inb", 0, "2:250/1", "-", "-"};
  for (const BinkdSide* s : {&ours, &peer}) {
    MakeDirs(s->dir);
    MakeDirs(s->outbound);
    MakeDirs(s->inbound);
  }
  TestPackedMessage echo, net;
  echo.subject = "Unasked echo";
  echo.text = "AREA:FIDO_CHAT\rFrom a stranger.\r";
  net.to = "Test Sysop";
  net.subject = "Hello sysop";
  net.text = "A word for you.\r";
  net.origNode = echo.origNode = 99;
  WriteFile(peer.outbound + "/00fa0001.out", PacketBytes(250, 99, 250, 1, {echo, net}));
  std::unique_ptr<BackgroundProgram> serverRun = StartServer(binkd, ours);
  ASSERT_TRUE(serverRun) << ReadFile(ours.dir + "/binkd.log");
  do peer.port = FreeLoopbackPort();
  while (peer.port == ours.port);
  peer.peerHost = "127.0.0.1:" + std::to_string(ours.port);
  WriteFile(peer.dir + "/binkd.cfg", BinkdConfig(peer));
  BackgroundProgram clientRun(peer.dir, binkd, {"-p", peer.dir + "/binkd.cfg"}, peer.dir + "/output");
  int exitCode = -1;
  ASSERT_TRUE(clientRun.WaitForExit(kSessionSeconds, exitCode)) << ReadFile(peer.dir + "/binkd.log");
  serverRun->Stop();
  ASSERT_EQ(Files(ours.inbound).size(), 1u)
      << ReadFile(ours.dir + "/binkd.log") << ReadFile(peer.dir + "/binkd.log");

  RunResult unpack = bbs.t.Run({"U"});
  EXPECT_EQ(unpack.exitCode, 1) << unpack.out;
  EXPECT_NE(unpack.err.find("held: 250/99 is not linked to area FIDO_CHAT"), std::string::npos)
      << unpack.err;
  EXPECT_EQ(bbs.t.Headers(bbs.chat).size(), 1u);  // only our own message
  std::vector<TestHeader> mail = bbs.t.Headers(bbs.mail);
  ASSERT_EQ(mail.size(), 2u) << unpack.out;
  EXPECT_EQ(mail[1].subject, "Hello sysop");
  const std::string heldName = Files(ours.inbound + "/hold").at(0).first;
  EXPECT_EQ(ParsePacket(ReadFile(ours.inbound + "/hold/" + heldName)).messages.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
