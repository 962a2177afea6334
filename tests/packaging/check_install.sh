#!/usr/bin/env bash
# The installed engines as a host developer and a user meet them: an install into a temporary
# prefix (no build-tree path left, run paths relative, versioned sonames, --version), the
# host guide's C host built against it with pkg-config and with find_package, then the Debian
# packages: lintian without errors, unpacked into a temporary root, the host built against the
# -dev package both ways, the tools package playing the demo songs through the private modules.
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
for module in libqmidsynth.so libnpmod32.so; do
  [ -f "$libdir/quavix/$module" ] || fail "$module is not installed in the engines' private folder"
  [ ! -e "$libdir/$module" ] || fail "$module is in the public library folder"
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
  page=$prefix/share/man/man1/$tool.1.gz
  [ -s "$page" ] || fail "no man page for $tool"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot show $page"
  [ -z "$warnings" ] || fail "$page: $warnings"
done

echo "== the host guide's C host, built with pkg-config and with find_package"
# The first C block and the first CMake block of the guide, as a reader copies them.
guide=$source_dir/docs/host-guide.md
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' "$guide" > "$work/host.c"
mkdir -p "$work/cmake-host"
awk '/^```cmake$/ {on = 1; next} on && /^```$/ {exit} on' "$guide" > "$work/cmake-host/CMakeLists.txt"
[ -s "$work/host.c" ] && [ -s "$work/cmake-host/CMakeLists.txt" ] || fail "$guide lacks its C host or its CMake file"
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

# build_hosts PREFIX LIBDIR: the host with pkg-config and with find_package against an installed
# tree; run_host runs them. PKG_CONFIG_SYSROOT_DIR, when set, is the root the tree was unpacked in.
build_hosts() {
  local prefix=$1 libdir=$2 flags
  [ "$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --modversion qmid qmod qwin | sort -u)" = "$version" ] ||
    fail "pkg-config versions in $libdir"
  flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs qmid)
  [[ $flags != *..* ]] || fail "pkg-config flags are not plain paths: $flags"
  rm -rf "$work/host-pc" "$work/cmake-host/build"
  # shellcheck disable=SC2086
  cc -Wall -Werror "$work/host.c" $flags -o "$work/host-pc"
  cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Werror" >/dev/null
  cmake --build "$work/cmake-host/build" >/dev/null
  host_cmake=$(find "$work/cmake-host/build" -maxdepth 1 -type f -executable -name 'host*' | head -1)
  [ -n "$host_cmake" ] || fail "the CMake host built no program"
  LD_LIBRARY_PATH=$libdir run_host "$work/host-pc"
  run_host "$host_cmake"
}

# The synthesizer is loaded from the installed libqmid's private folder; the render must carry sound.
render_through_synth() {
  local host=$1
  rm -f "$work/hello.wav"
  QMID_MIDI_OUT=wav:$work/hello.wav timeout 60 "$host" "$work/hello.kar" >/dev/null ||
    fail "the host could not render through the installed synthesizer"
  python3 - "$work/hello.wav" <<'PY' || fail "the installed synthesizer rendered silence"
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 12
while at + 8 <= len(data) and data[at:at + 4] != b"data":
    at += 8 + struct.unpack_from("<I", data, at + 4)[0]
samples = data[at + 8:]
peak = max((abs(s) for (s,) in struct.iter_unpack("<h", samples[:len(samples) // 2 * 2])), default=0)
sys.exit(0 if peak > 100 else 1)
PY
}

build_hosts "$prefix" "$libdir"
render_through_synth "$host_cmake"

echo "== the Debian packages: lintian, unpacked into a temporary root"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null 2>"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb_of() {
  local deb
  deb=$(find "$work/deb" -maxdepth 1 -name "$1_${version}_*.deb" | head -1)
  [ -n "$deb" ] || fail "cpack made no $1 package"
  echo "$deb"
}
# package: what its Depends must name (exact versions for the sibling packages).
declare -A needs=(
  [libqmid$major]="libqwin$major (= $version)|libfluidsynth|libcurl|soundfont"
  [libqmod$major]="libopenmpt|libsdl2"
  [libqwin$major]="libc6"
  [libquavix-dev]="libqmid$major (= $version)|libqmod$major (= $version)|libqwin$major (= $version)"
  [quavix-tools]="libqmid$major (= $version)|libqmod$major (= $version)"
)
root=$work/root
for package in "${!needs[@]}"; do
  deb=$(deb_of "$package")
  depends=$(dpkg-deb -f "$deb" Depends)
  IFS='|' read -ra wanted <<<"${needs[$package]}"
  for needed in "${wanted[@]}"; do
    grep -qF "$needed" <<<"$depends" || fail "$package does not depend on $needed: $depends"
  done
  contents=$(dpkg-deb -c "$deb")
  for doc in copyright changelog.gz; do
    grep -q "/usr/share/doc/$package/$doc$" <<<"$contents" || fail "$package lacks $doc"
  done
  dpkg-deb -x "$deb" "$root"
done
# Errors fail; the warnings that stay are named in docs/packaging.md.
lintian --tag-display-limit 0 "$work"/deb/*.deb >"$work/lintian.log" 2>&1 || true
grep -v '^running with root' "$work/lintian.log" || true
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$root/usr/share/doc/quavix-tools/copyright" || fail "the copyright file is not machine-readable"

deb_libdir=$(dirname "$(find "$root/usr/lib" -name "libqmid.so.$major" | head -1)")
[[ $deb_libdir == "$root/usr/lib/"*-* ]] || fail "the libraries are not in a multiarch folder: $deb_libdir"
[ -f "$deb_libdir/quavix/libqmidsynth.so" ] && [ -f "$deb_libdir/quavix/libnpmod32.so" ] ||
  fail "the private modules are not in $deb_libdir/quavix"

echo "== the host guide's C host against the unpacked -dev package"
PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
  build_hosts "$root/usr" "$deb_libdir"
LD_LIBRARY_PATH=$deb_libdir render_through_synth "$host_cmake"

echo "== the unpacked tools play the demo songs"
qplay=$root/usr/bin/qplay
resolved=$(env -u LD_LIBRARY_PATH ldd "$qplay" | grep 'libqmid.so')
[[ $resolved == *"$root"* ]] || fail "the unpacked qplay loads $resolved"
examples=$root/usr/share/doc/quavix-tools/examples
played=$(env -u LD_LIBRARY_PATH timeout 300 "$qplay" --lines --out null --tempo 400 \
  "$examples/twinkle.kar" "$examples/frere-jacques.mod") || fail "the unpacked qplay exited with $?"
[ "$(grep -c '^end$' <<<"$played")" = 2 ] || fail "the demo songs did not play to their ends: $played"
grep -q '^syllable ' <<<"$played" || fail "no karaoke syllables from the demo song: $played"
grep -q '^title "Frere Jacques"$' <<<"$played" || fail "the module's title is missing: $played"
echo "check_install: passed"
