#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvo::platform {

// The process's arguments after the program name, as UTF-8. On Windows they
// are read as UTF-16 from the system, whatever the console code page.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Makes standard output and error carry UTF-8 text unchanged: on a Windows
// console the text is shown with its accents, and a file or pipe receives the
// UTF-8 bytes as they are.
void PrepareConsole();

// Writes UTF-8 text to standard output / standard error.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Whether standard error is a terminal (a console on Windows), where
// progress that rewrites its line is welcome; a file or pipe is not.
bool StderrIsTerminal();

// Reads up to `n` bytes of standard input as they arrive; 0 at its end. A
// process without standard input, or whose pipe was closed, is at its end.
Result<size_t> ReadStdin(void* buf, size_t n);

}  // namespace kelvo::platform
