// The screen: lines end with CR LF; on a terminal the code page 437 bytes
// are shown as their UTF-8 glyphs, so no byte can act as a control sequence.
#pragma once

#include <string>
#include <string_view>

#include "platform/services.h"

namespace tarnwick::platform {

// The screen state of one run.
struct Console {
  Services* services = nullptr;
  bool terminal = false;         // standard output is a terminal
  bool terminalChanged = false;  // cursor or colour changed, restore at the end
  bool holding = false;          // output is gathered in `held`, not written
  std::string held;              // output gathered since HoldScreen
  int errorLines = 0;            // lines written to standard error so far
};

// Binds the console to the services and learns whether output is a terminal.
void InitConsole(Console& c, Services& services);

// Writes the text (shown as glyphs on a terminal). Returns a DOS error.
int ScreenText(Console& c, std::string_view text);
// Writes CR LF.
int ScreenEndLine(Console& c);
// Writes a lone CR (the next text overwrites the line).
int ScreenReturn(Console& c);
// Text followed by CR LF.
int ScreenLine(Console& c, std::string_view text);

// From now on gathers what is written to the screen instead of writing
// it, until ReleaseScreen. The caller writes nothing but the screen while
// it holds, so the run ends at the same point as it would have on a screen
// write that fails.
void HoldScreen(Console& c);
// Writes what was gathered since HoldScreen in one write, going on holding;
// returns the DOS error of that write.
int FlushHeldScreen(Console& c);
// FlushHeldScreen, and the screen is written at once again.
int ReleaseScreen(Console& c);

// Terminal only: clears the screen and sets bright white text.
void ScreenClear(Console& c);
// Terminal only: hides the cursor.
void HideCursor(Console& c);
// Terminal only: shows the cursor and resets the colours.
void RestoreTerminal(Console& c);

// The UTF-8 glyph text of code page 437 bytes.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace tarnwick::platform
