#pragma once

#include <string>
#include <vector>

#include "cli.h"

// The release team's checks of a published site with the launcher's own
// code: installing a channel's release the way the launcher does, and
// verifying an installed folder.
namespace kelvo::release {

// "verify-dir --key KEYID=BASE64 --platform P FOLDER": prints "ok <version>"
// when the folder verifies with one of the keys given (--key may repeat); otherwise the launcher's
// error. Exit codes as RunTool's.
int RunVerifyDir(const std::vector<std::string>& args, ToolOutput* io);

// "fetch --url BASEURL --channel C --key KEYID=BASE64... --platform P
// --versions DIR [--dry-run]": fetches, trusting every key given, the channel file and installs its
// release into DIR, printing progress as it goes; a dry run stops after the channel file.
int RunFetch(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
