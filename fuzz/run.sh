#!/bin/bash
# Fuzzes the archive check for SECONDS seconds:  bash fuzz/run.sh SECONDS
# Builds the target with libFuzzer, ASan and UBSan, writes the seed archives,
# then fuzzes. Findings land in FUZZ_DIR/findings (default build-fuzz); the
# status is non-zero when there is any.
# FUZZ_JOBS=N runs N fuzzers side by side, each for SECONDS seconds.
# LIBZIP_SRC=DIR (a libzip source tree of the installed version) builds libzip
# with the same instrumentation, so that the fuzzer is guided through its
# parsing too; by default the installed libzip is used as it is.
set -euo pipefail

seconds=${1:?usage: bash fuzz/run.sh SECONDS}
jobs=${FUZZ_JOBS:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}

sanitize="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
cxxflags="-std=c++17 -g -O1 -fno-omit-frame-pointer -Wall -Wextra"
seed_cflags=$(pkg-config --cflags libzip zlib)
seed_libs=$(pkg-config --libs libzip zlib)
zip_cflags=$seed_cflags
zip_libs=$seed_libs
if [ -n "${LIBZIP_SRC:-}" ]; then
    # As Debian builds it: zlib, bzip2 and OpenSSL, no lzma.
    cmake -Wno-dev -S "$LIBZIP_SRC" -B "$out/libzip" -DCMAKE_C_COMPILER=${CC_FUZZ:-clang} \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-g -O1 -fno-omit-frame-pointer ${sanitize/fuzzer/fuzzer-no-link}" \
        -DBUILD_SHARED_LIBS=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_LZMA=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >"$out/libzip.log"
    cmake --build "$out/libzip" -j4 >>"$out/libzip.log"
    zip_cflags="-I$out/libzip -I$LIBZIP_SRC/lib"
    zip_libs="$out/libzip/lib/libzip.a -lbz2 -lcrypto -lz"
fi

mkdir -p "$out/obj" "$out/seeds" "$out/corpus" "$out/findings"

# The program's stages, all but main, with the target's flags.
objects=()
for source in "$root"/src/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = main ] && continue
    $cxx $cxxflags $sanitize $zip_cflags -I"$root/src" -c "$source" -o "$out/obj/$name.o"
    objects+=("$out/obj/$name.o")
done
$cxx $cxxflags $sanitize $zip_cflags -I"$root/src" "$root/fuzz/fuzz_archive.cpp" \
    "${objects[@]}" $zip_libs -o "$out/fuzz_archive"

# The seeds come from the project's own archive writer.
$cxx $cxxflags -fsanitize=address,undefined $seed_cflags -I"$root/tests/support" \
    "$root/fuzz/make_seeds.cpp" "$root/tests/support/zip_writer.cpp" $seed_libs \
    -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"

# The program's lines go to stderr: -close_fd_mask=3 keeps them out of the log.
flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3
       -dict="$root/fuzz/zip.dict" -artifact_prefix="$out/findings/" -print_final_stats=1)
cd "$out"
rm -f fuzz-*.log
if [ "$jobs" -gt 1 ]; then
    "$out/fuzz_archive" "${flags[@]}" -jobs="$jobs" -workers="$jobs" corpus seeds || true
    cat fuzz-*.log >fuzz.log
else
    "$out/fuzz_archive" "${flags[@]}" corpus seeds 2>&1 | tee fuzz.log || true
fi

executions=$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' fuzz.log)
echo "fuzz: $executions executions in $seconds s x $jobs job(s)"
findings=$(find findings -type f | sort)
if [ -n "$findings" ]; then
    echo "fuzz: findings:" $findings >&2
    exit 1
fi
