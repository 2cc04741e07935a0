#!/usr/bin/env bash
# The transfer log lines by the client's formatter against the former
# per-element printf calls: natively, then the ARM build under qemu-arm
# (an eighth of the elements, as the emulator is slow; only the ratios
# mean anything there).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset arm >/dev/null
cmake --build --preset arm --target bench-log-lines >/dev/null
echo "== bench-log-lines, native"
build/native/bin/bench-log-lines --rounds="${ROUNDS:-7}"
echo "== bench-log-lines, ARM under qemu-arm"
qemu-arm -L /usr/arm-linux-gnueabihf build/arm/bin/bench-log-lines --rounds="${ROUNDS:-3}" --divisor=8
