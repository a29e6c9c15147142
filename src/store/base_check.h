#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "fs/tree.h"
#include "store/paths.h"

namespace kelvo::launcher {

// With the machine's layout (store::IsMachineLayout), Base and the
// versions folder must be real folders: a link there (which a local user
// could have made before the installation) gives "a pasta <folder> é um
// link (...): o gateway não roda a partir dela; ...", wrapping
// store::ErrLinkedFolder. Other layouts are the operator's choice: success.
kelvo::Status checkMachineBase(const store::Paths& p, const platform::TreeHooks* hooks = nullptr);

// Why a console `run` must stop before it creates anything, or nothing:
// with the machine's layout, a non-administrator (`admin` false) whose Base
// does not exist yet would make the folder, and it would stay theirs; and
// Base or the versions folder must not be links (checkMachineBase).
std::optional<std::string> consoleRunRefusal(const store::Paths& p, bool admin,
                                             const platform::TreeHooks* hooks = nullptr);

}  // namespace kelvo::launcher
