/*
 * Gives the fuzz targets a check that aborts with the place and text of the failed condition, and
 * a text view of the input.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property that failed is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: propriedade falhou: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// Copies nothing, so the view lasts only as long as the bytes at data.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
