#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each one for a
# while, starting from its seeds, after replaying its saved reproducers
# (usage() below; docs/fuzzing.md).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly usage_line="usage: scripts/fuzz.sh [seconds per target] [target ...]"

usage() {
    echo "$usage_line"
    cat <<'EOF_USAGE'
       scripts/fuzz.sh -h | --help

Builds the libFuzzer targets of fuzz/ with clang (installed when missing) in
build/fuzz and runs each given target (default: every target) for the given
number of seconds (a positive whole number, default 60), starting from its
seeds. Before fuzzing, every saved reproducer of the target is run once.

  targets    the files of fuzz/targets/ without ".cpp"
  VASK_JOBS  build jobs (default: scripts/cpus.sh)

What a run finds stays in build/fuzz: new corpus units in
build/fuzz/corpus/<target>/ (the checked-in seeds are never changed) and
failing inputs in build/fuzz/artifacts/<target>/. Copy a failing input to
fuzz/reproducers/<target>/ once the fault is mended, so the replay suite
keeps it mended.

Exit status: 0 when every target ran clean, 1 when a target failed,
non-zero when the set-up or build failed, 2 for a usage error (nothing
installed, built or run).
EOF_USAGE
}

source scripts/usage.sh
answer_help "$@"

known=()
for source in fuzz/targets/*.cpp; do
    known+=("$(basename "$source" .cpp)")
done
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]{0,8}$ ]]; then
    usage_error "the seconds per target must be a positive whole number, not '$seconds'"
fi
shift || true
targets=("$@")
for target in "${targets[@]}"; do
    if [ ! -f "fuzz/targets/$target.cpp" ] || [[ "$target" == */* ]]; then
        usage_error "no fuzz target named '$target' (targets: ${known[*]})"
    fi
done
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${known[@]}")
fi

scripts/setup.sh

# clang with libFuzzer and the sanitizer runtimes: install when a stub does not link.
fuzzer_links() {
    local folder
    folder=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
        >"$folder/stub.cpp"
    local result=0
    clang++ -fsanitize=fuzzer,address,undefined "$folder/stub.cpp" -o "$folder/stub" >/dev/null 2>&1 || result=1
    rm -rf "$folder"
    return $result
}
if ! command -v clang++ >/dev/null 2>&1 || ! fuzzer_links; then
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    $sudo_cmd apt-get update -qq
    wanted=(clang)
    # Newer releases ship libFuzzer and the sanitizer runtimes apart.
    if apt-cache show libclang-rt-dev >/dev/null 2>&1; then wanted+=(libclang-rt-dev); fi
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${wanted[@]}"
    fuzzer_links || { echo "clang cannot link libFuzzer targets" >&2; exit 1; }
fi

jobs=${VASK_JOBS:-$(scripts/cpus.sh)}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVASK_FUZZ=ON -DVASK_BUILD_TESTS=OFF "${launcher[@]}"
build_targets=()
for target in "${targets[@]}"; do build_targets+=(--target "fuzz_$target"); done
cmake --build build/fuzz -j "$jobs" "${build_targets[@]}"

# Absolute paths only: a target makes a scratch folder its current directory.
root=$PWD
failed=()
for target in "${targets[@]}"; do
    binary="$root/build/fuzz/fuzz/fuzz_$target"
    work="$root/build/fuzz/corpus/$target"
    artifacts="$root/build/fuzz/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== $target: reproducers"
    reproducers=("$root"/fuzz/reproducers/"$target"/*)
    if [ -e "${reproducers[0]}" ] && ! "$binary" -rss_limit_mb=4096 "${reproducers[@]}" >"build/fuzz/$target.replay.log" 2>&1; then
        echo "   a saved reproducer fails again: build/fuzz/$target.replay.log"
        failed+=("$target")
        continue
    fi
    echo "== $target: fuzzing for $seconds s"
    if "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$target" \
        >"build/fuzz/$target.log" 2>&1; then
        grep -E "^stat::number_of_executed_units|^stat::new_units_added" "build/fuzz/$target.log" | sed 's/^/   /'
    else
        echo "   failed: build/fuzz/$target.log, input in $artifacts/"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]}"
    exit 1
fi
echo "Every target ran clean."
