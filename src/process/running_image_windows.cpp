#include <windows.h>

#include "base/format.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"
#include "platform/utf16_windows.h"
#include "process/process.h"
#include "process/running_image.h"

namespace kelvo::platform {
namespace {

struct ViewTraits {
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { UnmapViewOfFile(v); }
};
using UniqueView = UniqueResource<ViewTraits>;

// ntdll's NtAreMappedFilesTheSame: STATUS_SUCCESS (0) when the image mapped
// at the first address and the file mapped at the second are one file.
using AreMappedFilesTheSame = LONG(NTAPI*)(PVOID image, PVOID file);

// The file behind `h` is the one the process image was mapped from. The
// kernel compares the files themselves, so neither a name nor equal bytes
// can stand in for it.
Status CheckIsImage(HANDLE h, const std::string& path) {
  const FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtAreMappedFilesTheSame");
  if (proc == nullptr) return Fail(LastSysError("NtAreMappedFilesTheSame"));
  const auto same = reinterpret_cast<AreMappedFilesTheSame>(reinterpret_cast<void (*)()>(proc));
  UniqueHandle mapping(CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return Fail(LastSysError("CreateFileMapping " + path));
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1));
  if (!view) return Fail(LastSysError("MapViewOfFile " + path));
  if (same(GetModuleHandleW(nullptr), view.get()) != 0) {
    return Fail(Errorf("%s não é mais o arquivo do programa em execução (foi trocado depois que ele começou?)", path));
  }
  return Ok();
}

}  // namespace

Result<File> OpenAsRunningImage(const std::string& path) {
  // Read sharing only: from here on nobody can write, rename or delete the
  // file, so what is checked below is what will be read.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("open " + path));
  File f = File::Adopt(reinterpret_cast<intptr_t>(h), path);
  if (Status st = CheckIsImage(h, path); !st) return Fail(st.error());
  return f;
}

Result<File> OpenRunningImage() {
  Result<std::string> path = CurrentExecutable();
  if (!path) return Fail(path.error());
  return OpenAsRunningImage(*path);
}

}  // namespace kelvo::platform
