#!/usr/bin/env bash
# The installed engines as a host developer and a user meet them: an install into a temporary
# prefix (no build-tree path left, run paths relative, versioned sonames, --version), the
# README's C host built against it with pkg-config and with find_package, then the Debian
# package unpacked into a temporary root playing the demo songs from there.
#   check_install.sh BUILD_DIR      (a configured and built tree; needs no root)
set -euo pipefail

build=$(realpath "${1:?usage: check_install.sh BUILD_DIR}")
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

version=$(sed -n 's/^#define QMID_VERSION_STRING "\(.*\)"$/\1/p' "$source_dir/include/qmid.h")
major=${version%%.*}
[ -n "$version" ] || fail "no QMID_VERSION_STRING in include/qmid.h"

echo "== install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
libdir=$(dirname "$(find "$prefix" -name "libqmid.so.$major" | head -1)")
[ -d "$libdir" ] || fail "libqmid.so.$major is not installed"

for lib in qmid qmod qwin; do
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so is not a link to lib$lib.so.$major"
  soname=$(readelf -d "$libdir/lib$lib.so.$major" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib.so.$major has soname '$soname'"
done
for runtime in libqmidsynth.so libnpmod32.so; do
  [ -f "$libdir/$runtime" ] || fail "$runtime is not installed beside the engines"
done

# Nothing installed may point into the tree it was built from.
if leaks=$(grep -rlF "$source_dir" "$prefix"); then fail "build-tree paths in: $leaks"; fi
if leaks=$(grep -rlF "$build" "$prefix"); then fail "build-tree paths in: $leaks"; fi
searches=$(find "$prefix" -type f -print0 | while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' '\n' |
    grep -v '^\$ORIGIN' | sed "s|^|$file: |" || true
done)
[ -z "$searches" ] || fail "search paths outside the installed tree: $searches"

for tool in qplay midi-events qmid-dump; do
  [ "$("$prefix/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version"
  [ -s "$prefix/share/man/man1/$tool.1.gz" ] || fail "no man page for $tool"
done

echo "== the README's C host, built with pkg-config and with find_package"
# The first C block and the first CMake block of the README, as a reader copies them.
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' "$source_dir/README.md" > "$work/host.c"
mkdir -p "$work/cmake-host"
awk '/^```cmake$/ {on = 1; next} on && /^```$/ {exit} on' "$source_dir/README.md" > "$work/cmake-host/CMakeLists.txt"
[ -s "$work/host.c" ] && [ -s "$work/cmake-host/CMakeLists.txt" ] || fail "README lacks its C host or its CMake file"
cp "$work/host.c" "$work/cmake-host/host.c"

# A one-second karaoke song: a title, then "Hel" "lo" on one line.
smf_track() {
  printf '\x00\xff\x01\x07@THello'
  printf '\x00\xff\x01\x04/Hel\x00\x90\x3c\x64'
  printf '\x60\xff\x01\x02lo\x00\x80\x3c\x40\x00\x90\x3e\x64'
  printf '\x60\x80\x3e\x40\x00\xff\x2f\x00'
}
smf_track > "$work/track"
{
  printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk'
  # The length, big-endian: the track is far below 256 bytes.
  printf "$(printf '\\x%02x' 0 0 0 "$(wc -c < "$work/track")")"
  cat "$work/track"
} > "$work/hello.kar"

run_host() {
  local host=$1 out
  out=$(QMID_MIDI_OUT=null timeout 60 "$host" "$work/hello.kar") || fail "$host exited with $?"
  grep -qx "show: Hello" <<<"$out" || fail "$host showed no lyric line: $out"
  grep -q "^sing 3 bytes at 0 of line 1$" <<<"$out" || fail "$host sang no syllable: $out"
}

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion qmid qmod qwin | sort -u)" = "$version" ] || fail "pkg-config versions"
# shellcheck disable=SC2046
cc -Wall -Werror "$work/host.c" $(pkg-config --cflags --libs qmid) -o "$work/host-pc"
LD_LIBRARY_PATH=$libdir run_host "$work/host-pc"

cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Werror" >/dev/null
cmake --build "$work/cmake-host/build" >/dev/null
host_cmake=$(find "$work/cmake-host/build" -maxdepth 1 -type f -executable -name 'host*' | head -1)
[ -n "$host_cmake" ] || fail "the CMake host built no program"
run_host "$host_cmake"
# The synthesizer is loaded from beside the installed libqmid.
QMID_MIDI_OUT=wav:$work/hello.wav timeout 60 "$host_cmake" "$work/hello.kar" >/dev/null ||
  fail "the host could not render through the installed synthesizer"
[ "$(stat -c %s "$work/hello.wav")" -gt 44 ] || fail "the installed synthesizer rendered no audio"

echo "== the Debian package, unpacked into a temporary root"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null 2>"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -1)
[ -n "$deb" ] || fail "cpack made no .deb"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libfluidsynth libcurl libopenmpt libsdl2 libc6 soundfont; do
  grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done
root=$work/root
dpkg-deb -x "$deb" "$root"
[ -n "$(find "$root" -name "libqmid.so.$major")" ] || fail "the package holds no libqmid.so.$major"

qplay=$root/usr/bin/qplay
resolved=$(env -u LD_LIBRARY_PATH ldd "$qplay" | grep 'libqmid.so')
[[ $resolved == *"$root"* ]] || fail "the unpacked qplay loads $resolved"
examples=$root/usr/share/doc/quavix/examples
played=$(env -u LD_LIBRARY_PATH timeout 300 "$qplay" --lines --out null --tempo 400 \
  "$examples/twinkle.kar" "$examples/frere-jacques.mod") || fail "the unpacked qplay exited with $?"
[ "$(grep -c '^end$' <<<"$played")" = 2 ] || fail "the demo songs did not play to their ends: $played"
grep -q '^syllable ' <<<"$played" || fail "no karaoke syllables from the demo song: $played"
grep -q '^title "Frere Jacques"$' <<<"$played" || fail "the module's title is missing: $played"
echo "check_install: passed"
