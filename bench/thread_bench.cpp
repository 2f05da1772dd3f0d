// Times the threading of one large board in-process: 10,000 earlier
// messages and 50,000 new ones of distinct subjects, of which the first
// 10,000 answer an earlier message and the rest match nothing, so the
// earlier messages are read back to the first.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/message_records.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/services.h"
#include "threading/threading.h"

namespace {

using namespace tarnwick;

constexpr uint32_t kEarlier = 10000;
constexpr uint32_t kNew = 50000;

// Index 0 gives "Topic 0", index 10000 gives "Re: topic 0" and index 20000 gives "Fresh subject
// 10000". The answers differ from their topics in the prefix and in the case of the "t", so a link
// forms only if the threading disregards both.
std::string Subject(uint32_t index) {
  if (index < kEarlier) return "Topic " + std::to_string(index);
  uint32_t n = index - kEarlier;
  if (n < kEarlier) return "Re: topic " + std::to_string(n);
  return "Fresh subject " + std::to_string(n);
}

// Writes the headers in index order, so that a header's place in .mes is its index times the
// record size, which ReadBack relies on. The .lin and .ptr files are created empty. The streams
// close on return, before the threading opens the board.
bool WriteBoard(const std::string& stem) {
  std::ofstream mes(stem + ".mes", std::ios::binary | std::ios::trunc);
  for (uint32_t i = 0; i < kEarlier + kNew; ++i) {
    formats::MessageHeader h = formats::NewMessageHeader();
    h.from = "JOHN DOE";
    h.to = "ALL";
    h.subject = Subject(i);
    h.deleted = 0;
    formats::HeaderRecord rec = formats::EncodeHeader(h);
    mes.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
  }
  std::ofstream lin(stem + ".lin", std::ios::binary | std::ios::trunc);
  std::ofstream ptr(stem + ".ptr", std::ios::binary | std::ios::trunc);
  return mes.good() && lin.good() && ptr.good();
}

// Header `index` of the threaded board.
formats::MessageHeader ReadBack(const std::string& stem, uint32_t index) {
  std::ifstream mes(stem + ".mes", std::ios::binary);
  mes.seekg(static_cast<std::streamoff>(index) * static_cast<std::streamoff>(formats::kHeaderRecordSize));
  // Zeroed first, so bytes that a short read does not fill decode as zeros.
  formats::HeaderRecord rec{};
  mes.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
  return formats::DecodeHeader(rec);
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "thread-bench-XXXXXX").string();
  // mkdtemp replaces the X's in `tmpl` itself, so the stem must be built after it.
  if (!::mkdtemp(tmpl.data())) return 2;
  std::string stem = tmpl + "/BIG";
  int rc = 0;
  if (!WriteBoard(stem)) {
    std::fprintf(stderr, "thread_bench: cannot write the board\n");
    rc = 2;
  } else {
    platform::HostServices services;
    platform::HostFileSystem ctxFiles;
    RunContext ctx(services, ctxFiles);
    ctx.cfg.logToScreen = false;
    bbs::TouchedBoards touched;
    // kEarlier is both the count of the earlier messages and the 0-based index of the first new
    // one.
    touched.list.push_back({stem, kEarlier});
    auto start = std::chrono::steady_clock::now();
    // A stopped run still reaches the removal of the directory below; rc 1 makes the link check
    // pass over it.
    try {
      threading::BuildMessageThreads(ctx, touched);
    } catch (const RunStopped& stop) {
      std::fprintf(stderr, "thread_bench: run stopped with %d\n", stop.exitCode);
      rc = 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Earlier message 0 is answered by new message 0, and the new messages
    // without a match keep their links.
    formats::MessageHeader first = ReadBack(stem, 0), answer = ReadBack(stem, kEarlier);
    formats::MessageHeader last = ReadBack(stem, kEarlier + kNew - 1);
    // Links are 1-based with 0 for none, while ReadBack takes 0-based indexes: header 10000 is
    // linked as 10001, and header 0 as 1.
    if (rc == 0 && (first.nextReply != kEarlier + 1 || answer.replyTo != 1 || last.replyTo != 0)) {
      std::fprintf(stderr, "thread_bench: the board was not threaded as expected\n");
      rc = 1;
    }
    std::printf("thread_bench: %u earlier + %u new headers, %u linked: %.3f s\n", kEarlier, kNew,
                kEarlier, seconds);
  }
  std::filesystem::remove_all(tmpl);
  return rc;
}
