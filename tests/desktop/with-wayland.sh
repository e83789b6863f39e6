#!/usr/bin/env bash
# Runs a command on a private headless Wayland desktop: sway (its screen
# CONVEYOR_SCREEN, default 1280x1024), a session bus, the screenshot portal
# (pipewire, the wlr and gtk backends, xdg-desktop-portal) and the
# accessibility bus. Ends only what it started, by PID.
#   tests/desktop/with-wayland.sh COMMAND [ARGS...]
set -euo pipefail

# The wlr backend always saves its screenshots here.
portal_shot=/tmp/out.png

if [[ "${1:-}" != "--inside" ]]; then
  (($# > 0)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  IFS=x read -r width height _ <<<"${CONVEYOR_SCREEN:-1280x1024}"
  [[ "$width" =~ ^[0-9]+$ && "$height" =~ ^[0-9]+$ ]] ||
    { echo "with-wayland: CONVEYOR_SCREEN must look like 1280x1024" >&2; exit 2; }

  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  # sway refuses to run as root, so root runs it as the user nobody, in a
  # folder of its own under /tmp, where that user can reach it.
  swayrun=$(mktemp -d /tmp/with-wayland.XXXXXXXXXX)
  chmod 700 "$swayrun"
  as_sway_user=()
  if [[ $(id -u) -eq 0 ]]; then
    chown 65534:65534 "$swayrun"
    as_sway_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  touch "$runtime/started"
  sway=""
  session=""
  cleanup() {
    [[ -n "$sway" ]] && { kill "$sway" 2>/dev/null || true; wait "$sway" 2>/dev/null || true; }
    # Only a screenshot taken while this desktop ran is ours to remove.
    [[ "$portal_shot" -nt "$runtime/started" ]] && rm -f "$portal_shot"
    rm -rf "$runtime" "$swayrun"
  }
  trap cleanup EXIT
  # A signal ends the inside first, which ends the command and the services.
  on_signal() {
    trap - TERM INT HUP
    if [[ -n "$session" ]]; then
      for _ in $(seq 1 100); do
        [[ -s "$runtime/inside.pid" ]] || ! kill -0 "$session" 2>/dev/null && break
        sleep 0.05
      done
      [[ -s "$runtime/inside.pid" ]] && kill "$(cat "$runtime/inside.pid")" 2>/dev/null || true
      wait "$session" 2>/dev/null || true
    fi
    exit "$1"
  }
  trap 'on_signal 143' TERM
  trap 'on_signal 130' INT
  trap 'on_signal 129' HUP

  cat >"$swayrun/config" <<EOF
output HEADLESS-1 resolution ${width}x${height} bg #3366cc solid_color
xwayland disable
# A window asking with a valid token is focused, as GNOME and Plasma do.
focus_on_window_activation focus
EOF
  [[ ${#as_sway_user[@]} -gt 0 ]] && chown 65534:65534 "$swayrun/config"
  env -i PATH="$PATH" HOME="$swayrun" XDG_RUNTIME_DIR="$swayrun" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_sway_user[@]}" sway -c "$swayrun/config" >"$runtime/sway.log" 2>&1 &
  sway=$!

  socket=""
  ipc=""
  for _ in $(seq 1 200); do
    for f in "$swayrun"/wayland-[0-9]*; do [[ -S "$f" ]] && socket=${f##*/}; done
    for f in "$swayrun"/sway-ipc.*.sock; do [[ -S "$f" ]] && ipc=$f; done
    # Sockets appear before sway answers; wait until it does.
    [[ -n "$socket" && -n "$ipc" ]] && swaymsg -s "$ipc" -t get_version >/dev/null 2>&1 && break
    if ! kill -0 "$sway" 2>/dev/null; then
      echo "with-wayland: sway exited:" >&2; cat "$runtime/sway.log" >&2; exit 1
    fi
    sleep 0.05
  done
  if [[ -z "$socket" || -z "$ipc" ]] || ! swaymsg -s "$ipc" -t get_version >/dev/null 2>&1; then
    echo "with-wayland: sway did not come up within 10 s:" >&2; cat "$runtime/sway.log" >&2; exit 1
  fi
  # Clients find the display in their own runtime folder.
  ln -s "$swayrun/$socket" "$runtime/$socket"

  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc" \
    XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
  unset DISPLAY
  status=0
  # In the background, so that a signal is handled at once; <&0 keeps stdin.
  dbus-run-session -- "$0" --inside "$@" <&0 &
  session=$!
  wait "$session" || status=$?
  exit "$status"
fi
shift
echo $$ >"$XDG_RUNTIME_DIR/inside.pid"

started=()
command_pid=""
stop_started() {
  [[ -n "$command_pid" ]] && { kill "$command_pid" 2>/dev/null || true; wait "$command_pid" 2>/dev/null || true; }
  # Services the buses started on demand; found by the PID owning their name.
  local pid name i
  for name in org.a11y.atspi.Registry:a11y org.freedesktop.impl.portal.PermissionStore:session \
              org.freedesktop.portal.Documents:session ca.desrt.dconf:session; do
    pid=$(name_pid "${name%:*}" "${name#*:}") || true
    [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null || true
  done
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
a11y_address() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    2>/dev/null | awk -F'"' '/string/ {print $2}'
}
# name_pid NAME a11y|session: the PID owning NAME on that bus, if any.
name_pid() {
  local bus=(--session)
  [[ "$2" == a11y ]] && bus=(--address="$(a11y_address)")
  dbus-send "${bus[@]}" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
# start LOG READY-TEST COMMAND...: starts COMMAND and waits up to 10 s for
# READY-TEST to pass; on failure prints the log and gives up.
start() {
  local name=${1%.log} log="$XDG_RUNTIME_DIR/$1" ready=$2
  shift 2
  "$@" >"$log" 2>&1 &
  started+=($!)
  local pid=$!
  for _ in $(seq 1 200); do
    eval "$ready" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  eval "$ready" && return 0
  echo "with-wayland: $name did not come up:" >&2
  cat "$log" >&2
  exit 1
}
trap stop_started EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# For what the bus still starts on demand.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR XDG_SESSION_TYPE
# The services are started here rather than by the bus, so that they have
# this environment and their PIDs are known.
# First, or the gtk backend would have the bus start it.
start at-spi.log 'has_owner org.a11y.Bus' /usr/libexec/at-spi-bus-launcher --launch-immediately
# The wlr backend exits at once without pipewire.
start pipewire.log '[[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]]' pipewire
start portal-wlr.log 'has_owner org.freedesktop.impl.portal.desktop.wlr' \
  /usr/libexec/xdg-desktop-portal-wlr
# The portal offers Screenshot only with an Access backend, which is gtk's.
# Settings in memory, so no settings service writes into the home folder.
start portal-gtk.log 'has_owner org.freedesktop.impl.portal.desktop.gtk' \
  env GDK_BACKEND=wayland GSETTINGS_BACKEND=memory /usr/libexec/xdg-desktop-portal-gtk
start portal.log 'has_owner org.freedesktop.portal.Desktop' \
  /usr/libexec/xdg-desktop-portal --verbose

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=wayland
"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
