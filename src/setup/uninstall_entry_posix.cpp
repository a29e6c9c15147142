#include "setup/install.h"
#include "setup/uninstall_entry.h"

namespace kelvo::svc {

// No installed-apps list here: installSupported says why.
Status writeUninstallEntry(const std::string&) { return installSupported(); }

Status deleteUninstallEntry() { return installSupported(); }

}  // namespace kelvo::svc
