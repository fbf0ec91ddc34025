#!/usr/bin/env bash
# Runs corvanel against its floor (the same libzip and zlib calls and nothing
# else) and against other archivers on the benchmark corpora, and writes a
# report with a throughput chart.
#
# usage: bench/run.sh CORPUS_DIR [REPORT_DIR]   full run; the report goes to
#                                               REPORT_DIR (default bench/)
#        bench/run.sh --smoke [DIR]             miniature corpora, one run each:
#                                               checks that the scripts work
# The programs are taken from $BUILD_DIR (default build-bench at the top of the
# repository), built with -DCMAKE_BUILD_TYPE=Release. Corpora missing from
# CORPUS_DIR are made there first. Needs hyperfine; uses /usr/bin/time,
# gnuplot, strace, unzip, 7z, python3 and bsdtar where they are installed.
set -eu -o pipefail

bench_dir=$(cd "$(dirname "$0")" && pwd)
repo_dir=$(dirname "$bench_dir")
build_dir=${BUILD_DIR:-$repo_dir/build-bench}

smoke=0
if [ "${1:-}" = --smoke ]; then
    smoke=1
    shift
    if [ $# -ge 1 ]; then
        corpus_dir=$1
    else
        corpus_dir=$(mktemp -d)
        trap 'rm -rf "$corpus_dir"' EXIT
    fi
    report_dir=$corpus_dir
elif [ $# -ge 1 ] && [ $# -le 2 ] && [ "${1#-}" = "$1" ]; then
    corpus_dir=$1
    report_dir=${2:-$bench_dir}
else
    echo "usage: bench/run.sh CORPUS_DIR [REPORT_DIR] | bench/run.sh --smoke [DIR]" >&2
    exit 2
fi
mkdir -p "$corpus_dir" "$report_dir"
corpus_dir=$(cd "$corpus_dir" && pwd)
report_dir=$(cd "$report_dir" && pwd)
work=$corpus_dir/results
mkdir -p "$work"

# hyperfine -N splits its commands at blanks.
case "$corpus_dir$build_dir" in
*[[:space:]\'\"]*) echo "run.sh: paths with blanks or quotes are not supported" >&2; exit 2 ;;
esac

# Everything here runs with the environment as it comes, but without TZ: the
# program's own setting of TZ is part of what is measured.
unset TZ

corvanel=$build_dir/corvanel
corvanel_unbuffered=$build_dir/bench/corvanel_unbuffered
floor_test=$build_dir/bench/floor_test
floor_list=$build_dir/bench/floor_list
corpus_gen=$build_dir/bench/corpus_gen
for program in "$corvanel" "$corvanel_unbuffered" "$floor_test" "$floor_list" "$corpus_gen"; do
    if [ ! -x "$program" ]; then
        echo "run.sh: $program not built; build first:" >&2
        echo "  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANEL_TESTS=OFF && cmake --build build-bench" >&2
        exit 1
    fi
done
if ! command -v hyperfine >/dev/null; then
    echo "run.sh: hyperfine is needed (Debian package hyperfine)" >&2
    exit 1
fi
have() { command -v "$1" >/dev/null 2>&1; }
python=/usr/bin/python3 # Debian's, not a wrapper that would add its own start-up
[ -x "$python" ] || python=$(command -v python3 || echo python3)
time_tool=/usr/bin/time # GNU time, for peak RSS
[ -x "$time_tool" ] || time_tool=

# name|kind|what: kind "data" is timed by bytes, "entries" by entries as well.
corpora=(
    "text-deflate|data|varied text, 64 deflate entries"
    "random-store|data|random bytes, 16 stored entries"
    "small-deflate|entries|text, deflate entries of 100 to 2,000 bytes"
    "zip64-store|data|random bytes, one stored ZIP64 entry"
    "text-bzip2|data|text, 8 bzip2 entries"
    "text-pkware|data|text, 16 deflate entries, traditional PKWARE encryption"
    "text-aes256|data|text, 16 deflate entries, WinZip AES-256 encryption"
    "tiny-10k|entries|tiny stored entries"
    "tiny-100k|entries|tiny stored entries"
    "tiny-1m|entries|tiny stored entries"
)
scale=full
[ $smoke = 1 ] && scale=tiny

info() { awk -v k="$2" '$1 == k { print $2 }' "$corpus_dir/$1.info"; }

# Corpora: make the missing ones, each in a process of its own.
pids=()
for row in "${corpora[@]}"; do
    name=${row%%|*}
    if [ -f "$corpus_dir/$name.info" ] && [ "$(info "$name" scale)" = $scale ]; then
        continue
    fi
    gen_args=()
    [ $scale = tiny ] && gen_args=(--tiny)
    echo "making $name ($scale)"
    "$corpus_gen" "${gen_args[@]}" "$corpus_dir" "$name" >"$work/gen-$name.log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || { echo "run.sh: corpus_gen failed, see $work/gen-*.log" >&2; exit 1; }
done

# Results, by "corpus|label".
declare -A median sigma rss instructions
declare -A notes # by corpus
labels_by_corpus=()

note() { notes[$1]="${notes[$1]:-}$2"$'\n'; }

# One run of a command, outputs to /dev/null; its status is the command's.
# Records its peak RSS in KiB.
run_once() {
    local key=$1
    shift
    local status=0
    if [ -n "$time_tool" ]; then
        "$time_tool" -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || status=$?
        rss[$key]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    else
        "$@" >/dev/null 2>&1 || status=$?
    fi
    return $status
}

for row in "${corpora[@]}"; do
    IFS='|' read -r name kind what <<<"$row"
    zip=$corpus_dir/$name.zip
    password=$(info "$name" password)
    entries=$(info "$name" entries)

    # label|command; the first two must run: the program and its floor.
    commands=()
    if [ "$password" = - ]; then
        commands+=("corvanel -t|$corvanel -t $zip" "floor_test|$floor_test $zip")
        if [ "$kind" = entries ]; then
            commands+=("corvanel -tl|$corvanel -tl $zip"
                       "floor_test TZ=:/etc/localtime|env TZ=:/etc/localtime $floor_test $zip")
        fi
        commands+=("unzip -tqq|unzip -tqq $zip" "7z t|7z t $zip"
                   "python3 -m zipfile -t|$python -m zipfile -t $zip"
                   "bsdtar -xOf|bsdtar -xOf $zip")
        if [ "${name#tiny-}" != "$name" ]; then
            commands+=("corvanel -l|$corvanel -l $zip"
                       "corvanel -l stderr unbuffered|$corvanel_unbuffered -l $zip"
                       "floor_list|$floor_list $zip")
        fi
    else
        commands+=("corvanel -t|$corvanel -tp $zip $password"
                   "floor_test|$floor_test $zip $password"
                   "unzip -tqq|unzip -tqq -P $password $zip"
                   "7z t|7z t -p$password $zip"
                   "bsdtar -xOf|bsdtar --passphrase $password -xOf $zip")
        note "$name" "python3 -m zipfile -t: skipped, its command line takes no password."
    fi

    # One run of each, for its peak RSS and to leave out what can't read the corpus.
    echo "== $name: checking and measuring peak RSS"
    args=()
    labels=()
    for command in "${commands[@]}"; do
        label=${command%%|*}
        line=${command#*|}
        set -- $line
        if ! have "$1"; then
            note "$name" "$label: skipped, $1 is not installed."
            continue
        fi
        status=0
        run_once "$name|$label" "$@" || status=$?
        if [ $status != 0 ]; then
            case "$label" in
            corvanel*|floor*)
                echo "run.sh: $label failed on $zip (status $status)" >&2
                exit 1 ;;
            esac
            note "$name" "$label: left out, it fails on this corpus (exit status $status)."
            unset "rss[$name|$label]"
            continue
        fi
        args+=(-n "$label" "$line")
        labels+=("$label")
    done
    labels_by_corpus+=("$name|$(IFS='|'; echo "${labels[*]}")")

    if [ $smoke = 1 ]; then
        runs=(--runs 1)
    elif [ "$name" = tiny-10k ] || [ "$name" = tiny-100k ]; then
        runs=(--warmup 2 --runs 10)
    elif [ "$kind" = entries ]; then
        runs=(--warmup 1 --runs 5)
    else
        runs=(--warmup 1 --runs 3)
    fi
    echo "== $name: timing ${#labels[@]} commands"
    if ! env -u TZ hyperfine -N --style basic "${runs[@]}" \
            --export-csv "$work/$name.csv" "${args[@]}" >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        echo "run.sh: hyperfine failed on $name" >&2
        exit 1
    fi
    for label in "${labels[@]}"; do
        median[$name|$label]=$(awk -F, -v l="$label" '$1 == l { print $4 }' "$work/$name.csv")
        sigma[$name|$label]=$(awk -F, -v l="$label" '$1 == l { print $3 }' "$work/$name.csv")
    done
done

# Instruction counts, where valgrind is installed: steady where the wall time
# of a shared machine is not.
if have valgrind; then
    echo "== counting instructions (callgrind)"
    count_instructions() { # key command...
        local out=$work/callgrind-${1//[^a-z0-9-]/_}
        shift
        valgrind --tool=callgrind --callgrind-out-file="$out.out" --log-file="$out.log" \
            "$@" >/dev/null 2>&1 || true
    }
    cg_keys=()
    for name in text-deflate random-store zip64-store text-bzip2 text-pkware text-aes256; do
        zip=$corpus_dir/$name.zip
        password=$(info "$name" password)
        if [ "$password" = - ]; then
            count_instructions "$name|corvanel -t" "$corvanel" -t "$zip" &
            count_instructions "$name|floor_test" "$floor_test" "$zip" &
        else
            count_instructions "$name|corvanel -t" "$corvanel" -tp "$zip" "$password" &
            count_instructions "$name|floor_test" "$floor_test" "$zip" "$password" &
        fi
        cg_keys+=("$name|corvanel -t" "$name|floor_test")
    done
    for name in tiny-10k tiny-100k tiny-1m; do
        count_instructions "$name|corvanel -t" "$corvanel" -t "$corpus_dir/$name.zip" &
        count_instructions "$name|corvanel -l" "$corvanel" -l "$corpus_dir/$name.zip" &
        cg_keys+=("$name|corvanel -t" "$name|corvanel -l")
    done
    wait
    for key in "${cg_keys[@]}"; do
        instructions[$key]=$(awk '/Collected :/ { print $NF }' "$work/callgrind-${key//[^a-z0-9-]/_}.log")
    done
fi

# System calls per entry, with and without TZ, where strace is installed.
syscalls=
if have strace; then
    zip=$corpus_dir/tiny-100k.zip
    entries=$(info tiny-100k entries)
    count() { # label command...: lseek, newfstatat and write calls per entry
        local label=$1
        shift
        strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
        awk -v l="$label" -v n="$entries" '
            $NF == "lseek" || $NF == "newfstatat" || $NF == "write" { c[$NF] = $4 }
            END { printf "| %s | %.2f | %.2f | %.2f |\n", l, c["lseek"] / n, c["newfstatat"] / n, c["write"] / n }
        ' "$work/strace.txt"
    }
    syscalls+=$(count "corvanel -t" "$corvanel" -t "$zip")$'\n'
    syscalls+=$(count "floor_test" "$floor_test" "$zip")$'\n'
    syscalls+=$(count "floor_test TZ=:/etc/localtime" env TZ=:/etc/localtime "$floor_test" "$zip")$'\n'
    syscalls+=$(count "corvanel -l" "$corvanel" -l "$zip")$'\n'
    syscalls+=$(count "corvanel -l stderr unbuffered" "$corvanel_unbuffered" -l "$zip")$'\n'
    syscalls+=$(count "floor_list" "$floor_list" "$zip")$'\n'
fi

get() { echo "${median[$1]:-}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print ""; else printf "%.3f", a / b }'; }
version_of() { # package: its Debian version, or nothing
    dpkg-query -W -f '${Version}' "$1" 2>/dev/null || true
}
first_line() { "$@" 2>&1 | awk 'NF { print; exit }' || true; }

# ---- the chart: throughput of each tool, by bytes and by entries ----
tools=("corvanel -t" "floor_test" "unzip -tqq" "7z t" "python3 -m zipfile -t" "bsdtar -xOf")
{
    printf 'corpus'
    for t in "${tools[@]}"; do printf '\t"%s"' "$t"; done
    echo
    for row in "${corpora[@]}"; do
        IFS='|' read -r name kind what <<<"$row"
        [ "$kind" = data ] || [ "$name" = small-deflate ] || continue
        printf '%s' "$name"
        for t in "${tools[@]}"; do
            m=$(get "$name|$t")
            awk -v m="$m" -v b="$(info "$name" bytes)" 'BEGIN { if (m == "") printf "\t-"; else printf "\t%.1f", b / m / 1e6 }'
        done
        echo
    done
} >"$work/bytes.dat"
{
    printf 'corpus'
    for t in "${tools[@]}" "corvanel -l" "floor_list"; do printf '\t"%s"' "$t"; done
    echo
    for name in small-deflate tiny-10k tiny-100k tiny-1m; do
        printf '%s' "$name"
        for t in "${tools[@]}" "corvanel -l" "floor_list"; do
            m=$(get "$name|$t")
            awk -v m="$m" -v n="$(info "$name" entries)" 'BEGIN { if (m == "") printf "\t-"; else printf "\t%.1f", n / m / 1e3 }'
        done
        echo
    done
} >"$work/entries.dat"
chart=$report_dir/throughput.png
chart_made=
if have gnuplot; then
    gnuplot <<EOF
set terminal pngcairo size 1200,1000 font ",10" noenhanced
set output "$chart"
set datafile missing "-"
set datafile separator "\t"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set key outside right top
set logscale y
set grid ytics
set xtics rotate by -20
set multiplot layout 2,1 title "corvanel and other tools testing the benchmark corpora (higher is faster)"
set title "Throughput, MB of uncompressed data per second"
set ylabel "MB/s (log scale)"
plot for [i=2:7] "$work/bytes.dat" using i:xtic(1) title columnheader(i)
set title "Entries per second (thousands), test and listing"
set ylabel "thousand entries/s (log scale)"
plot for [i=2:9] "$work/entries.dat" using i:xtic(1) title columnheader(i)
unset multiplot
EOF
    chart_made=1
    echo "chart: $chart"
else
    echo "run.sh: gnuplot not installed, no chart" >&2
fi

# ---- the report ----
report=$report_dir/REPORT.md
{
    echo "# corvanel benchmarks"
    echo
    if [ $smoke = 1 ]; then
        echo "Smoke run on the miniature corpora, one run each: these figures check the scripts, not the program."
    else
        echo "Made by \`bench/run.sh\` on $(date -u +%Y-%m-%d). Every figure of a corpus comes from one"
        echo "hyperfine invocation (\`hyperfine -N\`), so the commands of a corpus are paired; TZ is unset"
        echo "throughout. Standard output and error of every command go to /dev/null."
    fi
    echo
    echo "## Machine and versions"
    echo
    echo "- CPU: $(lscpu 2>/dev/null | awk -F': *' '/^Model name/ { print $2; exit }'), $(nproc) cores; memory $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo); kernel $(uname -r)"
    echo "- $("$corvanel" -V | tr -d '\n'), built $(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build_dir/CMakeCache.txt" 2>/dev/null)"
    echo "- libzip $(pkg-config --modversion libzip 2>/dev/null) (Debian libzip4 $(version_of libzip4)), zlib $(pkg-config --modversion zlib 2>/dev/null) (Debian zlib1g $(version_of zlib1g)), libbz2 $(version_of libbz2-1.0), OpenSSL $(version_of libssl3)"
    echo "- $(first_line hyperfine --version)"
    have unzip && echo "- $(first_line unzip -v)"
    have 7z && echo "- $(7z 2>&1 | awk '/^7-Zip/ { print; exit }')"
    echo "- $(first_line "$python" --version) ($python)"
    have bsdtar && echo "- $(first_line bsdtar --version)"
    have gnuplot && echo "- $(first_line gnuplot --version)"
    echo
    echo "## Corpora"
    echo
    echo "Made by \`corpus_gen\` (bench/corpus_gen.cpp, fixed seed) with libzip's writing side; deflate at level 6."
    echo "Encrypted corpora use the password \`$(info text-aes256 password)\`."
    echo
    echo "| corpus | contents | entries | uncompressed bytes | archive bytes |"
    echo "| --- | --- | ---: | ---: | ---: |"
    for row in "${corpora[@]}"; do
        IFS='|' read -r name kind what <<<"$row"
        echo "| $name | $what | $(info "$name" entries) | $(info "$name" bytes) | $(stat -c %s "$corpus_dir/$name.zip") |"
    done
    echo
    echo "## Results"
    echo
    if [ -n "$chart_made" ]; then
        echo "![throughput](throughput.png)"
        echo
    fi
    echo "Median wall time; MB/s is uncompressed data (10^6 bytes) per second; peak RSS from"
    echo "\`/usr/bin/time -v\`; the ratio is to \`floor_test\` for test runs and to \`floor_list\` for listings."
    for entry in "${labels_by_corpus[@]}"; do
        name=${entry%%|*}
        IFS='|' read -r -a labels <<<"${entry#*|}"
        bytes=$(info "$name" bytes)
        entries=$(info "$name" entries)
        echo
        echo "### $name"
        echo
        echo "| command | median s | ± σ s | MB/s | µs per entry | peak RSS KiB | ratio to floor |"
        echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
        for label in "${labels[@]}"; do
            m=$(get "$name|$label")
            case "$label" in
            *-l*|floor_list) floor=$(get "$name|floor_list") ;;
            *) floor=$(get "$name|floor_test") ;;
            esac
            r=$(ratio "$m" "$floor")
            case "$label" in
            floor_test|floor_list) r=1 ;;
            corvanel*|floor*) ;;
            *) r= ;;
            esac
            awk -v l="$label" -v m="$m" -v d="${sigma[$name|$label]:-0}" -v b="$bytes" -v n="$entries" \
                -v k="${rss[$name|$label]:-}" -v r="$r" 'BEGIN {
                printf "| %s | %.3f | %.3f | %.0f | %.2f | %s | %s |\n", l, m, d, b / m / 1e6, m / n * 1e6, k, r }'
        done
        if [ -n "${notes[$name]:-}" ]; then
            echo
            printf '%s' "${notes[$name]}" | sed 's/^/- /'
        fi
    done

    echo
    echo "## Against the aims"
    echo
    echo "Met or not by median wall time. Callgrind's instruction counts, where given, are"
    echo "the steady measure of the same figure: the wall time of this shared machine varies"
    echo "by several per cent from run to run (see ± σ above)."
    echo
    echo "| aim | wall time | instructions | met |"
    echo "| --- | ---: | ---: | --- |"
    aim() { # text value limit [instruction figure]: met when value <= limit
        awk -v t="$1" -v v="$2" -v l="$3" -v i="${4:-}" 'BEGIN {
            if (i != "") i = sprintf("%.4f", i)
            if (v == "") printf "| %s | n/a | %s | n/a |\n", t, i
            else printf "| %s | %.3f | %s | %s |\n", t, v, i, (v <= l ? "yes" : "no") }'
    }
    instr() { echo "${instructions[$1]:-}"; }
    for name in text-deflate random-store zip64-store text-bzip2 text-pkware text-aes256 small-deflate tiny-1m; do
        case $name in
        small-deflate) limit=0.75 ;;
        tiny-1m) limit=0.5 ;;
        *) limit=1.03 ;;
        esac
        # Only the wall time shows system calls: no instruction figure where TZ plays a part.
        counted=
        [ $limit = 1.03 ] && counted=$(ratio "$(instr "$name|corvanel -t")" "$(instr "$name|floor_test")")
        aim "corvanel -t / floor_test on $name, at most $limit" \
            "$(ratio "$(get "$name|corvanel -t")" "$(get "$name|floor_test")")" $limit "$counted"
    done
    fastest_other=$(for label in "unzip -tqq" "7z t" "python3 -m zipfile -t" "bsdtar -xOf"; do
        get "small-deflate|$label"; done | sort -g | awk 'NF { print; exit }')
    aim "corvanel -t / fastest other tool on small-deflate, below 1" \
        "$(ratio "$(get "small-deflate|corvanel -t")" "$fastest_other")" 0.9999
    aim "corvanel -l / floor_list on tiny-1m, at most 0.5" \
        "$(ratio "$(get "tiny-1m|corvanel -l")" "$(get "tiny-1m|floor_list")")" 0.5
    aim "corvanel -l, buffered / unbuffered standard error on tiny-1m, at most 0.8" \
        "$(ratio "$(get "tiny-1m|corvanel -l")" "$(get "tiny-1m|corvanel -l stderr unbuffered")")" 0.8
    worst_rss=$(for entry in "${labels_by_corpus[@]}"; do
        name=${entry%%|*}
        a=${rss[$name|corvanel -t]:-}
        b=${rss[$name|floor_test]:-}
        [ -n "$a" ] && [ -n "$b" ] && echo $((a - b))
    done | sort -g | tail -1)
    aim "corvanel -t peak RSS less floor_test's, largest over the corpora (KiB), at most 1024" "$worst_rss" 1024
    echo "| corvanel -t peak RSS on zip64-store / on random-store (KiB) | ${rss[zip64-store|corvanel -t]:-n/a} / ${rss[random-store|corvanel -t]:-n/a} | | |"
    spread() { # figure...: largest / smallest of three
        printf '%s\n' "$@" | sort -g | awk 'NF { n++; if (n == 1) lo = $1; hi = $1 } END { if (n == 3) print hi / lo }'
    }
    for label in "corvanel -t" "corvanel -l"; do
        per_entry=()
        per_entry_instructions=()
        for name in tiny-10k tiny-100k tiny-1m; do
            n=$(info "$name" entries)
            m=$(get "$name|$label")
            c=$(instr "$name|$label")
            [ -n "$m" ] && per_entry+=("$(awk -v m="$m" -v n="$n" 'BEGIN { print m / n }')")
            [ -n "$c" ] && per_entry_instructions+=("$(awk -v c="$c" -v n="$n" 'BEGIN { print c / n }')")
        done
        aim "$label time per entry, largest / smallest over 10k, 100k and 1m entries, at most 1.2" \
            "$(spread "${per_entry[@]}")" 1.2 "$(spread "${per_entry_instructions[@]}")"
    done
    if [ -n "$(instr "tiny-1m|corvanel -t")" ]; then
        echo
        echo "Instructions per entry (callgrind):"
        echo
        echo "| command | tiny-10k | tiny-100k | tiny-1m |"
        echo "| --- | ---: | ---: | ---: |"
        for label in "corvanel -t" "corvanel -l"; do
            printf '| %s' "$label"
            for name in tiny-10k tiny-100k tiny-1m; do
                awk -v c="$(instr "$name|$label")" -v n="$(info "$name" entries)" 'BEGIN { printf " | %.0f", c / n }'
            done
            echo " |"
        done
    fi

    if [ -n "$syscalls" ]; then
        echo
        echo "## System calls per entry on tiny-100k (strace -c)"
        echo
        echo "| command | lseek | newfstatat | write |"
        echo "| --- | ---: | ---: | ---: |"
        printf '%s' "$syscalls"
    fi
    if [ -f "$bench_dir/findings.md" ]; then
        echo
        cat "$bench_dir/findings.md"
    fi
} >"$report"

echo "report: $report"
if [ $smoke = 1 ]; then
    cat "$report"
fi
