/*
 * Joins the widened entries, each ended by a null, and closes the list with another.
 */
#include "process/env_block_windows.h"

#include "platform/utf16_windows.h"

namespace kelvo::platform {

std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += Widen(e);
    block.push_back(L'\0');
  }
  // An empty list still yields two nulls.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace kelvo::platform
