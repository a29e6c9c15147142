#include "platform/system_dll_windows.h"

#include "base/format.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {

SystemDllBinder::SystemDllBinder(const char* dll) : dll_(dll) {
  const std::wstring name = Widen(dll_);
  // Never freed: the bound functions live as long as the process.
  module_ = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr) {
    const Error cause = LastSysError("LoadLibraryExW");
    failure_ = Errorf("não foi possível carregar %s da pasta do sistema: %w", dll_, cause);
  }
}

SystemDllBinder::AnyFunction SystemDllBinder::Find(const char* name) {
  if (module_ == nullptr) return nullptr;
  const FARPROC proc = GetProcAddress(module_, name);
  if (proc == nullptr) {
    const Error cause = LastSysError("GetProcAddress");
    if (!failure_) failure_ = Errorf("a função %s de %s não está disponível neste Windows: %w", name, dll_, cause);
    return nullptr;
  }
  // void (*)() stands for any function type; the caller's slot has the real one.
  return reinterpret_cast<AnyFunction>(proc);
}

Status SystemDllBinder::Finish() const {
  if (failure_) return Fail(*failure_);
  return Ok();
}

}  // namespace kelvo::platform
