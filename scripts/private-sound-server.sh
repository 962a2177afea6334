# Sourced by the scripts that play through a sound server of their own: a private server with a
# null sink (nullsink, recorded through nullsink.monitor), and nothing else to reach.
# start_private_sound_server FOLDER: sets sound_server to the server's process id (its log is
# FOLDER/daemon.log, at SOUND_SERVER_LOG_LEVEL with times when set: info, debug); returns 1
# when it did not come up within 10 s.
# stop_private_sound_server FOLDER: on the way out, stops the recorder (when recorder holds its
# process id) and the server, and removes FOLDER.
sound_server=
recorder=

stop_private_sound_server() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  [ -n "$sound_server" ] && kill "$sound_server" 2>/dev/null
  [ -n "$recorder" ] && wait "$recorder" 2>/dev/null
  [ -n "$sound_server" ] && wait "$sound_server" 2>/dev/null
  rm -rf "$1"
}
start_private_sound_server() {
  # Everything private: the server's socket, the client's cookie and settings. Autospawn is off
  # so that a client never starts a server of its own if ours is gone.
  mkdir -m 700 "$1/runtime" "$1/home" || return 1
  export XDG_RUNTIME_DIR="$1/runtime" HOME="$1/home"
  export PULSE_SERVER="unix:$1/runtime/pulse/native"
  export PULSE_CLIENTCONFIG="$1/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  unset PULSE_SINK QMID_MIDI_OUT QMID_AUDIO_DRIVER
  # Run as root it only warns; -n skips the system's default modules, which expect hardware.
  # Without norewinds the null sink stalls a low-latency stream for a second or two at a time.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
    ${SOUND_SERVER_LOG_LEVEL:+--log-level="$SOUND_SERVER_LOG_LEVEL" --log-time=1} \
    -L "module-null-sink sink_name=nullsink norewinds=1" \
    -L "module-native-protocol-unix auth-anonymous=1" >"$1/daemon.log" 2>&1 &
  sound_server=$!
  tries=0
  until [ -S "$1/runtime/pulse/native" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && return 1
    kill -0 "$sound_server" 2>/dev/null || return 1
    sleep 0.1
  done
}
