# Sourced: a throw-away Wine prefix for this shell, with its own server started here and
# stopped (by its PID) and the prefix removed when the shell exits.
wine_bin=/usr/lib/wine
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quavix-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
wine_server_pid=""
stop_wine_prefix() {
  if [ -n "$wine_server_pid" ]; then
    # The server ends this prefix's programs (services, desktop) with itself; a plain signal
    # to it would leave them running.
    timeout 30 "$wine_bin/wineserver" -k 2>/dev/null || kill "$wine_server_pid" 2>/dev/null || true
    wait "$wine_server_pid" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
}
trap stop_wine_prefix EXIT
# A persistent server for the whole run, so that each program does not start its own.
"$wine_bin/wineserver" -f -p &
wine_server_pid=$!
# No display here: Wine's null display driver. Set by the prefix's first program, before the
# desktop starts; set later, every window a program creates waits 10 s for a desktop.
timeout 120 "$wine_bin/wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
  >/dev/null 2>&1
