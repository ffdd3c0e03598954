#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in its own build folder, then runs each one
# for SECONDS (default 600), at most JOBS (default 4) at a time, one process
# each. Each target starts from its seed corpus and past findings and grows
# its own working corpus in the build folder; inputs that fail land in
# BUILD/artifacts/<target>/. At the end, one line per target: executions,
# coverage (cov) and features (ft), and how many failing inputs it found.
#
#   fuzz/run_all.sh [SECONDS] [BUILD_FOLDER] [TARGET...]
set -euo pipefail

SECONDS_EACH=${1:-600}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${2:-$ROOT/build-fuzz}
shift $(( $# > 2 ? 2 : $# ))
JOBS=${JOBS:-4}
# The MIPS emulator library leaks a little inside itself; not ours to mend.
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
  echo "run_all.sh: needs clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$BUILD"
SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
  -DCAPTURE_FUZZ=ON -DCAPTURE_BENCH=OFF >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" --target fuzz_targets -j4

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for program in "$BUILD"/fuzz/fuzz_*; do
    name=$(basename "$program")
    case "$name" in fuzz_replay_*) continue ;; esac
    TARGETS+=("${name#fuzz_}")
  done
fi

# Per-target options: the longest input and a dictionary where one helps.
options() {
  case "$1" in
    config_loader) echo "-max_len=12000 -dict=$HERE/dict/config_loader.dict" ;;
    boot_list) echo "-max_len=4096 -dict=$HERE/dict/boot_list.dict" ;;
    sim_inputs) echo "-max_len=400000 -dict=$HERE/dict/sim_inputs.dict" ;;
    prx_loader) echo "-max_len=65536 -rss_limit_mb=4096" ;;
    gif_writer) echo "-max_len=8192" ;;
    engines_differential) echo "-max_len=2048 -timeout=300 -dict=$HERE/dict/config_loader.dict" ;;
    *) echo "" ;;
  esac
}

run() {
  local name=$1
  local corpus="$BUILD/corpus/$name" artifacts="$BUILD/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  for folder in "$HERE/corpus/$name" "$HERE/findings/$name"; do
    [ -d "$folder" ] && seeds+=("$folder")
  done
  # shellcheck disable=SC2046
  "$BUILD/fuzz/fuzz_$name" "$corpus" "${seeds[@]}" \
    -timeout=60 -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
    -artifact_prefix="$artifacts" $(options "$name") >"$BUILD/$name.log" 2>&1 || true
}

running=0
for name in "${TARGETS[@]}"; do
  run "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

printf '%-22s %12s %8s %8s %s\n' target executions cov ft findings
for name in "${TARGETS[@]}"; do
  log="$BUILD/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  status=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: [0-9]+' | tail -1 || true)
  cov=$(echo "$status" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)
  ft=$(echo "$status" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)
  found=$(find "$BUILD/artifacts/$name" -type f -name 'crash-*' -o -type f -name 'timeout-*' -o -type f -name 'oom-*' \
    2>/dev/null | wc -l)
  printf '%-22s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
done
