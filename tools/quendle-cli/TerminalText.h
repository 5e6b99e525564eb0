#pragma once

#include <string>
#include <string_view>

// Text a server chose (a desktop name, a failure reason) as it may be printed on a terminal:
// control characters (C0, DEL and the C1 range of UTF-8) become visible escapes such as \x1B, so
// no escape sequence from the server reaches the terminal.
std::string escapedForTerminal(std::string_view text);
