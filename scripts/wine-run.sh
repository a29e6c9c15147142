#!/bin/sh
# What ctest runs the Windows test program with (the emulator named in
# cmake/mingw-w64-x86_64.cmake): wine itself, plus one line on standard error
# when the program ends with an error. A test whose program ended at its
# start, before printing anything of its own, then still shows how it ended.
# Without address space randomisation, as every Windows program of a run
# (see scripts/wine-prefix.sh).
#
# The program writes to files, which are handed on once wine has ended. Wine
# gives a program's console host (conhost) the program's own output, and a
# host whose client was killed (a test that kills the launcher it started)
# may never end: ctest, waiting for the end of that output, would wait until
# its time limit although the test had ended.
out=$(mktemp "${TMPDIR:-/tmp}/kelvo-wine-run.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/kelvo-wine-run.XXXXXX") || exit 1
pid=""
finish() {
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
}
# ctest's time limit ends this script: what the program wrote so far still
# reaches the log.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; finish; exit 143' TERM INT
setarch "$(uname -m)" -R wine "$@" >"$out" 2>"$err" </dev/null &
pid=$!
wait "$pid"
code=$?
pid=""
finish
if [ "$code" -gt 128 ] && [ "$code" -lt 160 ]; then
  echo "wine-run: wine $1 terminou pelo sinal $((code - 128))" >&2
elif [ "$code" -ne 0 ]; then
  echo "wine-run: wine $1 saiu com o código $code" >&2
fi
exit "$code"
