#pragma once
// Everything the program says on standard error besides its result: notices, the one error
// line, and the debug trace that MIRELO_DEBUG=1 turns on. Each line is written whole and
// flushed at once, so lines from a notice and a later error never interleave.

#include <string_view>

namespace mirelo::support::log {

// One line of information for the user (a line feed is added).
void notice(std::string_view line);

// The failure line "error: {message}".
void error(std::string_view message);

// Writes text exactly as given (the command-line parser's own messages).
void raw(std::string_view text);

// True when the environment variable MIRELO_DEBUG is "1" at start-up.
bool debug_enabled();

// "debug: {line}" when debugging is on; nothing otherwise. Callers never pass a secret:
// no token, no header value.
void debug(std::string_view line);

}  // namespace mirelo::support::log
