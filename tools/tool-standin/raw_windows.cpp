/*
 * Converts the process's whole, unsplit UTF-16 command line with Narrow.
 */
#include <windows.h>

#include "platform/utf16_windows.h"
#include "raw.h"

namespace kelvo::standin {

std::string RawCommandLine() { return platform::Narrow(GetCommandLineW()); }

}  // namespace kelvo::standin
