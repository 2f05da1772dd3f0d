/*
 * Sends program text to standard output through the Services bound by InitConsole, which has to
 * run first for anything to appear. The text functions pass through Raw, which either writes at
 * once or, between HoldScreen and ReleaseScreen, gathers the bytes in the Console. On a terminal
 * the text is turned into UTF-8 glyphs first; otherwise its bytes go out unchanged. The first
 * change of colour or cursor also installs signal handlers, so that a run ended early still resets
 * the terminal.
 */
#include "platform/console.h"

#include <csignal>
#include <cstdint>
#include <unistd.h>

#include "platform/dos_errors.h"

namespace tarnwick::platform {
namespace {

// Unicode code points of the code page 437 glyphs, control bytes included.
constexpr uint16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    '!',    '"',    '#',    '$',    '%',    '&',    '\'',   '(',    ')',    '*',    '+',
    ',',    '-',    '.',    '/',    '0',    '1',    '2',    '3',    '4',    '5',    '6',
    '7',    '8',    '9',    ':',    ';',    '<',    '=',    '>',    '?',    '@',    'A',
    'B',    'C',    'D',    'E',    'F',    'G',    'H',    'I',    'J',    'K',    'L',
    'M',    'N',    'O',    'P',    'Q',    'R',    'S',    'T',    'U',    'V',    'W',
    'X',    'Y',    'Z',    '[',    '\\',   ']',    '^',    '_',    '`',    'a',    'b',
    'c',    'd',    'e',    'f',    'g',    'h',    'i',    'j',    'k',    'l',    'm',
    'n',    'o',    'p',    'q',    'r',    's',    't',    'u',    'v',    'w',    'x',
    'y',    'z',    '{',    '|',    '}',    '~',    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0};

// Resets the colours and shows the cursor; shared by the signal handler and RestoreTerminal.
constexpr char kRestore[] = "\x1b[0m\x1b[?25h";

// On a signal that ends the program, leave the terminal as it was found.
// The handler only writes a constant sequence and re-raises the signal.
extern "C" void RestoreOnSignal(int sig) {
  // Goes straight to the descriptor, past Services and any held text, because write may be called
  // in a signal handler. The size less one leaves out the closing NUL.
  ssize_t ignored = ::write(STDOUT_FILENO, kRestore, sizeof kRestore - 1);
  (void)ignored;
  // The default action must be back before the raise, or the signal would enter this handler again
  // instead of ending the process.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallRestoreHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
    std::signal(sig, RestoreOnSignal);
}

int Raw(Console& c, std::string_view bytes) {
  // Without services the output is dropped and counts as written.
  if (!c.services) return kOk;
  // Held output reports kOk here; a write error shows up only when the held text is flushed.
  if (c.holding) {
    c.held.append(bytes);
    return kOk;
  }
  return c.services->WriteOut(bytes);
}

}  // namespace

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // No entry is below 0x20, so an ESC byte (0x1B) becomes U+2190, sent as E2 86 90, and cannot
    // start a control sequence.
    uint32_t cp = kGlyphs[b];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // Two bytes: 0xE1 gives U+00DF, sent as C3 9F.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Three bytes are enough, as the table holds 16-bit values: 0xDB gives U+2588, sent as E2 96
      // 88.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void InitConsole(Console& c, Services& services) {
  c.services = &services;
  c.terminal = services.OutputIsTerminal();
}

int ScreenText(Console& c, std::string_view text) {
  if (c.terminal) return Raw(c, Cp437ToUtf8(text));
  return Raw(c, text);
}

int ScreenEndLine(Console& c) { return Raw(c, "\r\n"); }

int ScreenReturn(Console& c) { return Raw(c, "\r"); }

int ScreenLine(Console& c, std::string_view text) {
  if (c.terminal) return Raw(c, Cp437ToUtf8(text) + "\r\n");
  // Appends straight to the held text, with the same result as Raw but no temporary string.
  if (c.holding && c.services) {
    c.held.append(text).append("\r\n");
    return kOk;
  }
  // Text and line end are joined so that they go out in one write.
  std::string line(text);
  line += "\r\n";
  return Raw(c, line);
}

void HoldScreen(Console& c) { c.holding = true; }

int FlushHeldScreen(Console& c) {
  if (c.held.empty()) return kOk;
  const int err = c.services ? c.services->WriteOut(c.held) : kOk;
  c.held.clear();  // what could not be written is lost, as on a direct write
  return err;
}

int ReleaseScreen(Console& c) {
  const int err = FlushHeldScreen(c);
  // Holding ends even when the flush failed.
  c.holding = false;
  return err;
}

void ScreenClear(Console& c) {
  if (!c.terminal) return;
  // The handlers go in before the first change, so no signal finds the terminal altered without
  // them.
  if (!c.terminalChanged) InstallRestoreHandlers();
  c.terminalChanged = true;
  Raw(c, "\x1b[2J\x1b[H\x1b[1;37m");
}

void HideCursor(Console& c) {
  if (!c.terminal) return;
  if (!c.terminalChanged) InstallRestoreHandlers();
  c.terminalChanged = true;
  Raw(c, "\x1b[?25l");
}

void RestoreTerminal(Console& c) {
  // Clearing the flag below makes a repeated call do nothing until the terminal is changed again.
  if (!c.terminal || !c.terminalChanged) return;
  Raw(c, kRestore);
  c.terminalChanged = false;
}

}  // namespace tarnwick::platform
