#!/usr/bin/env bash
# The transfer log lines by the client's formatter against the former
# per-element printf calls (bench-log-lines): natively, then the ARM build
# under qemu-arm (an eighth of the elements, as the emulator is slow; only
# the ratios mean anything there).
#   ROUNDS      rounds natively (default 7)
#   ARM_ROUNDS  rounds under qemu-arm (default 3)
set -euo pipefail
source "$(dirname "$0")/common.sh"
need "$bin/bench-log-lines" "$arm_bin/bench-log-lines"
echo "== bench-log-lines, native"
record log_lines -- "$bin/bench-log-lines" --rounds="${ROUNDS:-7}"
echo "== bench-log-lines, ARM under qemu-arm"
record log_lines -- qemu-arm -L /usr/arm-linux-gnueabihf "$arm_bin/bench-log-lines" \
  --rounds="${ARM_ROUNDS:-3}" --divisor=8 --setting=qemu-arm
finish log_lines
