#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (apt, as root or through sudo).
# Packages already installed are not fetched again.
#   install-deps.sh        everything: building, playing and testing
#   install-deps.sh play   only what building the libraries and qplay and playing a song need
set -euo pipefail

play_packages=(
  # build (GoogleTest and Google Benchmark too: the default configuration builds the tests)
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # the engines' own dependencies: downloads, the embedded synthesizer (jackd2's library in the
  # same command, or apt swaps in another JACK), the stand-in tracker plug-in
  libcurl4-openssl-dev libfluidsynth-dev libjack-jackd2-dev timgm6mb-soundfont
  libopenmpt-dev libsdl2-dev
  # the sound server's client library: the synthesizer library's own stream to it
  libpulse-dev
  # qplay --window: text through SDL_ttf in fonts that fontconfig finds, Latin and CJK
  libsdl2-ttf-dev libfontconfig-dev fonts-dejavu-core fonts-noto-cjk
)
test_packages=(
  # the fuzz target's compiler, its runtime, and llvm-symbolizer for function names in reports
  clang libclang-rt-14-dev llvm
  # a private certificate authority and TLS server for the download tests
  openssl
  # a private sound server for the end-to-end audio test; a terminal for the player's screen test
  pulseaudio pulseaudio-utils tmux
  # a virtual X display for the window's tests, and a way to press its keys and close it
  xvfb xauth xdotool libx11-dev
  # test data that no one here wrote, and an independent parser to compare with
  python3 python3-mido mma freedink-data tuxmath-data monsterz-data vor ballz-data
  # the peers that bench/load_bench.sh times the whole-process load against and that
  # bench/render_bench.sh times the WAV render against; the benchmarks' process timer
  midicsv fluidsynth time
  # the Windows DLLs: mingw-w64 of the POSIX thread model (the win32 one has no std::thread),
  # Wine for the 64-bit tests, and GoogleTest's sources to build it for Windows
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 googletest
  # the 32-bit build of the engines and the emulator that runs its tests
  g++-multilib qemu-user
  # the Debian packages: their dependencies (dpkg-shlibdeps), cpack's file type check, the
  # package check (lintian) and the manual pages' check (man)
  dpkg-dev file lintian man-db
)

packages=("${play_packages[@]}")
case "${1:-all}" in
  play) ;;
  all) packages+=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [play|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -q
# Recommends would drag in large packages (a 148 MB SoundFont among them).
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
