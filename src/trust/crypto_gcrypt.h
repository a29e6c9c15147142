#pragma once

namespace kelvo::update {

// Initialises libgcrypt once per process (thread-safe, no secure memory).
// Every entry point into the library calls it first.
void InitGcrypt();

}  // namespace kelvo::update
