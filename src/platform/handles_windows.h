/*
 * Pairs each kind of Windows handle with its empty value and the call that closes it, as traits
 * from which UniqueResource makes an owning type. Several kinds are plain HANDLEs, so the compiler
 * cannot tell them apart: choosing the matching alias is what gets the right close call.
 */
#pragma once

#include <windows.h>

#include "platform/unique_resource.h"

namespace kelvo::platform {

// A kernel handle whose invalid value is INVALID_HANDLE_VALUE (files).
struct FileHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Value h) { CloseHandle(h); }
};
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

// A kernel handle whose invalid value is NULL (processes, threads, jobs,
// events).
struct HandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// A search handle must go to FindClose, not CloseHandle, and a failed search gives
// INVALID_HANDLE_VALUE rather than NULL.
struct FindHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Value h) { FindClose(h); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

struct ServiceHandleTraits {
  using Value = SC_HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { CloseServiceHandle(h); }
};
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

// Registry calls report failure by their return code, so null here just means that no key is held.
struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { RegCloseKey(h); }
};
using UniqueRegKey = UniqueResource<RegKeyTraits>;

struct EventSourceTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { DeregisterEventSource(h); }
};
using UniqueEventSource = UniqueResource<EventSourceTraits>;

}  // namespace kelvo::platform
