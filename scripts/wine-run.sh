#!/bin/sh
# What ctest runs the Windows test program with (the emulator named in
# cmake/mingw-w64-x86_64.cmake): wine itself, plus one line on standard error
# when the program ends with an error. A test whose program ended at its
# start, before printing anything of its own, then still shows how it ended.
# Without address space randomisation, as every Windows program of a run
# (see scripts/wine-prefix.sh).
setarch "$(uname -m)" -R wine "$@"
code=$?
if [ "$code" -gt 128 ] && [ "$code" -lt 160 ]; then
  echo "wine-run: wine $1 terminou pelo sinal $((code - 128))" >&2
elif [ "$code" -ne 0 ]; then
  echo "wine-run: wine $1 saiu com o código $code" >&2
fi
exit "$code"
