#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace kelvo::platform {

// Binds a table of functions of one DLL of the system folder. Only Windows'
// known DLLs may be imported by the launcher's own import table: the loader
// looks for any other name in the program's folder first, which for a
// download is a folder its user owns. Every other DLL is loaded through this,
// by LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32, so that neither the
// program's folder nor the current folder nor PATH is searched (for the DLL
// or for the DLLs it imports). The DLL stays loaded until the process ends,
// so bound pointers stay valid. Bind each table once, in a function-local
// static that keeps the outcome, and check the outcome before every use.
class SystemDllBinder {
 public:
  // Loads `dll` (e.g. "winhttp.dll") from the system folder; a failure is
  // kept for Finish.
  explicit SystemDllBinder(const char* dll);

  // Sets `slot` to the DLL's function `name`, or to null when the DLL did not
  // load or lacks it, keeping the first failure for Finish.
  template <typename Fn>
  void Bind(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(Find(name));
  }

  // Ok when the DLL loaded and had every function bound so far; otherwise the
  // first failure: "não foi possível carregar <dll> da pasta do sistema: ..."
  // or "a função <name> de <dll> não está disponível neste Windows: ...",
  // wrapping the system's error.
  Status Finish() const;

 private:
  using AnyFunction = void (*)();
  AnyFunction Find(const char* name);

  std::string dll_;
  HMODULE module_ = nullptr;
  std::optional<Error> failure_;
};

}  // namespace kelvo::platform
