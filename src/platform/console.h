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

// Terminal only: clears the screen and sets bright white text.
void ScreenClear(Console& c);
// Terminal only: hides the cursor.
void HideCursor(Console& c);
// Terminal only: shows the cursor and resets the colours.
void RestoreTerminal(Console& c);

// The UTF-8 glyph text of code page 437 bytes.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace tarnwick::platform
