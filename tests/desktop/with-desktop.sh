#!/usr/bin/env bash
# Runs a command on a private desktop: Xvfb on a free display (its screen
# CONVEYOR_SCREEN, default 1280x1024x24), a session
# bus, openbox and the accessibility bus. Ends only what it started, by PID.
#   tests/desktop/with-desktop.sh COMMAND [ARGS...]
set -euo pipefail

if [[ "${1:-}" != "--inside" ]]; then
  display=""
  for n in $(seq 91 160); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
  done
  [[ -n "$display" ]] || { echo "with-desktop: no free display" >&2; exit 1; }
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  Xvfb ":$display" -screen 0 "${CONVEYOR_SCREEN:-1280x1024x24}" -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
  xvfb=$!
  cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$runtime"; }
  trap cleanup EXIT
  for _ in $(seq 1 100); do
    xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$runtime/xvfb.log" >&2; exit 1; }
    sleep 0.05
  done
  export DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime"
  status=0
  dbus-run-session -- "$0" --inside "$@" || status=$?
  exit "$status"
fi
shift

started=()
stop_started() {
  # The registry daemon is started by the accessibility bus; find it by the
  # PID the bus reports for its name.
  local reg
  reg=$(dbus-send --print-reply --address="$(a11y_address)" --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        string:org.a11y.atspi.Registry 2>/dev/null | awk '/uint32/ {print $2}') || true
  [[ -n "${reg:-}" ]] && kill "$reg" 2>/dev/null || true
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
a11y_address() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    2>/dev/null | awk -F'"' '/string/ {print $2}'
}
trap stop_started EXIT

openbox --sm-disable >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 1 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY
"$@"
