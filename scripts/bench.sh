#!/usr/bin/env bash
# Reproduces the figures of BENCHMARKS.md: builds ledgerine-bench (Release),
# makes the ledgers with tools/bench/gen_ledger.py, times the peers (sqlite3 shell,
# ledger, hledger) on them, then times Ledgerine on the same files and writes
# the tables. Takes about 45 minutes for the three sizes, most of it hledger
# at 1,000,000 records (about a minute and 8 GiB a question).
#
# Usage: scripts/bench.sh [--sizes "1000 100000 1000000"] [--out DIR] [--runs R]
#                         [--skip-peers] [--peers-only]
# The bench helpers (gen_ledger.py, peers.py) live in tools/bench/ of this repository.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
sizes="1000 100000 1000000"
out="$here/build-bench/run"
runs=15
peers=1
ours=1
bench_dir="$here/tools/bench"
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --skip-peers) peers=0; shift ;;
        --peers-only) ours=0; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ -f "$bench_dir/peers.py" ] || { echo "peers.py not found in $bench_dir" >&2; exit 2; }

# The peers and the timer; only this script needs them, not the build or the tests.
packages=(ledger hledger hyperfine sqlite3 python3)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/scripts/setup.sh" "$here/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
mkdir -p "$out"

# The questions of the smallest ledger fall in its own two months.
question_args() {
    if [ "$1" -lt 20000 ]; then echo "--month 2006-02 --day 2006-02-11"; else echo "--month 2009-07 --day 2009-07-11"; fi
}

if [ "$peers" = 1 ]; then
    for n in $sizes; do
        # One run of each slow command after its probe: hledger at 1,000,000
        # takes about a minute a question.
        # shellcheck disable=SC2046
        python3 "$bench_dir/peers.py" "$n" $(question_args "$n") --workdir "$out/peers" --keep \
            --slow-runs 1 --timeout 150 --report "$out/peers-n$n.md" --json "$out/peers-n$n.json"
    done
fi

if [ "$ours" = 1 ]; then
    for n in $sizes; do
        data="$out/peers/n$n"
        if [ ! -f "$data/qian.db" ] || [ ! -f "$data/qian.csv" ]; then
            mkdir -p "$data"
            rm -f "$data/qian.db" "$data/qian.csv"
            python3 "$bench_dir/gen_ledger.py" "$n" --sqlite "$data/qian.db" --csv "$data/qian.csv"
        fi
        # shellcheck disable=SC2046
        QT_QPA_PLATFORM=offscreen "$here/build-bench/tools/ledgerine-bench" --ledger "$data/qian.db" \
            --csv "$data/qian.csv" $(question_args "$n") --runs "$runs" --json "$out/ours-n$n.json" \
            | tee "$out/ours-n$n.txt"
    done
    python3 "$here/tools/bench/ledgerine-bench-report.py" "$out" > "$out/tables.md"
    echo "Tables: $out/tables.md"
fi
