#!/bin/sh
# Runs the benchmarks side by side with their peers and prints the
# comparison tables; writes them, with the plots, to bench/results/.
#   bench/run.sh [sort] [expand] [process] [shell]
#                  the named parts (default all four: about twenty minutes);
#                  the report takes the other parts from their last run
#   BENCH_QUICK=1 bench/run.sh   a short, noisy run
#   BENCH_REPS=N bench/run.sh    N repetitions of each case (default 10)
# Installs hyperfine and gnuplot, and the en_US.UTF-8 locale, if missing.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
if ! command -v hyperfine >/dev/null || ! command -v gnuplot >/dev/null; then
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q hyperfine gnuplot-nox >/dev/null
fi
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target sort_bench expand_bench kov-expand kov-shell >/dev/null

raw=build/bench/results
mkdir -p "$raw" bench/results
export KOV_BENCH_DIR="${KOV_BENCH_DIR:-/tmp/kov-bench}"
parts=${*:-sort expand process shell}
if [ -n "${BENCH_QUICK:-}" ]; then
  reps=1 min_time=0.05 runs=3
else
  reps=${BENCH_REPS:-10} min_time=0.2 runs=20
fi
set -- --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json

for part in $parts; do
  case $part in
  sort)
    # Beside it, the list as it was before its last change (or at the git
    # revision BENCH_BASELINE), built from a worktree of that revision.
    echo "sorting..." >&2
    base=""
    if rev=${BENCH_BASELINE:-$(git log -1 --format=%H -- src/list.cc 2>/dev/null)^} &&
        tree=$(mktemp -d) && git worktree add -q --detach "$tree" "$rev" 2>/dev/null; then
      cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF >/dev/null
      cmake --build "$tree/build" -j "$(nproc)" --target kov-glob >/dev/null
      base=$raw/baseline-kov-glob.so
      cp "$tree/build/kov-glob.so" "$base"
      git rev-parse --short "$rev" > "$raw/baseline-revision"
      git worktree remove --force "$tree"
    else
      echo "bench/run.sh: no git revision to compare the sort with" >&2
      rm -f "$raw/baseline-revision"
    fi
    KOV_BASELINE_MODULE=$base build/bench/sort_bench "$@" > "$raw/sort.json" ;;
  expand)
    echo "expanding..." >&2
    build/bench/expand_bench "$@" > "$raw/expand.json" ;;
  process)
    # Process against process: the demo host, bash and dash expanding * over
    # the same directories (the fixtures expand_bench made).
    echo "processes..." >&2
    for n in 1000 10000 100000; do
      dir=$KOV_BENCH_DIR/d$n
      [ -f "$dir/.complete" ] ||
        build/bench/expand_bench --benchmark_filter="/$n/0/0/" --benchmark_min_time=0.001 >/dev/null
      LC_ALL=C.UTF-8 hyperfine -N --style none --warmup 2 --runs "$runs" \
        --export-json "$raw/process-$n.json" \
        "build/kov-expand $dir/*" "bash -c 'set -- $dir/*'" \
        "dash -c 'set -- $dir/*'" >/dev/null
    done ;;
  shell)
    # The example shell against bash on one line of 10^5 words, read from
    # a pipe (a byte at a time in both) and from a file: splitting, the
    # hook, and recognising the words the hook kept.
    echo "shell..." >&2
    line=$KOV_BENCH_DIR/line-100000
    mkdir -p "$KOV_BENCH_DIR"
    awk 'BEGIN { printf "/bin/true"; for (i = 0; i < 100000; i++) printf " w%d", i; print "" }' > "$line"
    LC_ALL=C.UTF-8 hyperfine -N --style none --warmup 2 --runs "$runs" \
      --export-json "$raw/shell.json" \
      "sh -c 'build/kov-shell < $line'" "sh -c 'bash < $line'" \
      "sh -c 'cat $line | build/kov-shell'" "sh -c 'cat $line | bash'" >/dev/null ;;
  *) echo "bench/run.sh: unknown part $part" >&2; exit 2 ;;
  esac
done

python3 bench/report.py "$raw" bench/results
cat bench/results/report.md
