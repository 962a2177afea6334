# Sourced: a throw-away Wine prefix for this shell, with its own server started here and
# stopped (by its PID) and the prefix removed when the shell exits.
wine_bin=/usr/lib/wine
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quavix-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
wine_server_pid=""
stop_wine_prefix() {
  if [ -n "$wine_server_pid" ]; then
    kill "$wine_server_pid" 2>/dev/null || true
    wait "$wine_server_pid" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
}
trap stop_wine_prefix EXIT
# A persistent server for the whole run, so that each program does not start its own.
"$wine_bin/wineserver" -f -p &
wine_server_pid=$!
timeout 120 "$wine_bin/wine64" wineboot --init >/dev/null 2>&1
# No display here: Wine's null display driver.
timeout 60 "$wine_bin/wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
