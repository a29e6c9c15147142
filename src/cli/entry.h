#pragma once

namespace kelvo::launcher {

// The whole process: console set-up, the trusted keys, then `Main` with the
// arguments after the program name. Returns the process exit code.
int ProcessMain(int argc, char** argv);

}  // namespace kelvo::launcher
