#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and either replays the checked-in
# corpus (the default, deterministic: every input of fuzz/corpus/<target>/ runs once under a
# per-input time limit) or explores for QAV_FUZZ_SECONDS per target ("explore", run by hand).
# Skips (with a message) where clang's libFuzzer runtime is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-replay}
seconds=${QAV_FUZZ_SECONDS:-60}
limit=${QAV_FUZZ_INPUT_SECONDS:-10}

if ! command -v clang++ >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long){return 0;}' \
     | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "fuzz: clang with libFuzzer not found, fuzz targets skipped"
  exit 0
fi
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "fuzz: no fuzz targets"
  exit 0
fi

cmake -S . -B build-fuzz -G Ninja -DQAV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz --target fuzz_all

export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
status=0 passed=0 failed=0
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  bin=build-fuzz/fuzz/fuzz_$name
  seeds=fuzz/corpus/$name
  log=build-fuzz/$name.log
  case $mode in
    replay)
      if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
        echo "fuzz: $name has no corpus in $seeds"; status=1; failed=$((failed + 1)); continue
      fi
      count=$(find "$seeds" -type f | wc -l)
      # Files, not the folder: libFuzzer then runs each input once and mutates nothing.
      if find "$seeds" -type f -print0 | sort -z | xargs -0 "$bin" -timeout="$limit" -rss_limit_mb=2048 \
           >"$log" 2>&1; then
        echo "fuzz: $name replayed $count inputs"; passed=$((passed + 1))
      else
        echo "fuzz: $name FAILED"; tail -40 "$log"; status=1; failed=$((failed + 1))
      fi
      ;;
    explore)
      work=build-fuzz/corpus/$name
      mkdir -p "$work" "$seeds"
      echo "fuzz: $name for ${seconds}s"
      if ! "$bin" -max_total_time="$seconds" -timeout="${QAV_FUZZ_TIMEOUT:-2}" -rss_limit_mb=2048 \
           -artifact_prefix="build-fuzz/$name-" -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1; then
        echo "fuzz: $name FAILED (see $log; the input is build-fuzz/$name-*)"; tail -40 "$log"; status=1
      fi
      ;;
    *) echo "usage: fuzz.sh [replay|explore]"; exit 2 ;;
  esac
done
[ "$mode" = replay ] && echo "fuzz: corpus replay of $passed targets clean, $failed failing"
exit $status
