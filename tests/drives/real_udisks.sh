#!/bin/bash
# Runs `conveyor convert --to CARD --dcf --eject` against the real UDisks2,
# on an image labelled CAMERA attached as a loop device (FAT; ext4 where the
# kernel has no vfat). Everything the case starts is private: its own system
# bus in a temporary folder (polkitd and udisksd on it), and its own mount
# namespace in which udevd sees only the case's rule, and /run/udev,
# /run/udisks2, /var/lib/udisks2 and /media are empty tmpfs. The loop device
# is the one thing shared with the machine: it is detached whatever becomes
# of the case, and a later run detaches one an earlier run left.
#   real_udisks.sh TEST-PROGRAM [ARGUMENTS]
# runs the program there with DBUS_SYSTEM_BUS_ADDRESS set and the card's
# device in CONVEYOR_REAL_CARD. Exit 77 (skipped) when it cannot run here,
# with the reason.
set -u
skip() { echo "SKIP: $*"; exit 77; }

if [[ ${CONVEYOR_UDISKS_INSIDE:-} != 1 ]]; then
  [[ $# -ge 1 ]] || { echo "usage: $0 TEST-PROGRAM [ARGUMENTS]" >&2; exit 2; }
  [[ $(id -u) -eq 0 ]] || skip "needs root (a loop device, a mount namespace, udevd)"
  for tool in dbus-daemon /usr/lib/polkit-1/polkitd /usr/libexec/udisks2/udisksd \
              /lib/systemd/systemd-udevd udevadm udisksctl mkfs.vfat mkfs.ext4 losetup unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (udisks2, polkitd, udev, dosfstools, e2fsprogs)"
  done
  [[ -c /dev/loop-control ]] || skip "no /dev/loop-control"
  losetup -f >/dev/null 2>&1 || skip "no free loop device: $(losetup -f 2>&1)"
  unshare --mount --propagation private true 2>/dev/null || skip "cannot make a mount namespace"

  # What an earlier run left when it was killed outright: its loop device
  # and folder, when the run that made them has ended.
  left() {
    local folder=${1%/card.img*}
    [[ $folder == /tmp/conveyor-udisks.* ]] || return 1
    ! kill -0 "$(cat "$folder/run" 2>/dev/null || echo 0)" 2>/dev/null
  }
  while IFS=' ' read -r device file; do
    left "$file" && losetup -d "$device"
  done < <(losetup -n -O NAME,BACK-FILE 2>/dev/null)
  for folder in /tmp/conveyor-udisks.*; do
    [[ -d $folder ]] && left "$folder/card.img" && rm -rf "$folder"
  done

  work=$(mktemp -d /tmp/conveyor-udisks.XXXXXX)
  echo $$ >"$work/run"
  chmod 0755 "$work"  # polkitd drops to its own user and must reach the bus
  detach() {
    local device
    for device in $(losetup -n -O NAME -j "$work/card.img" 2>/dev/null); do losetup -d "$device"; done
    rm -rf "$work"
  }
  trap detach EXIT
  # Stopped: the case is stopped too and cleans up before this ends.
  # (unshare does not pass signals on: the case's shell is told itself.)
  trap 'kill -TERM "$(cat "$work/inside" 2>/dev/null)" 2>/dev/null; wait "$inside"; exit 130' INT TERM HUP
  CONVEYOR_UDISKS_INSIDE=1 CONVEYOR_UDISKS_WORK=$work \
    unshare --mount --propagation private --fork --kill-child=TERM "$0" "$@" &
  inside=$!
  wait "$inside"
  exit $?
fi

# --- inside the private mount namespace ---
work=$CONVEYOR_UDISKS_WORK
echo $$ >"$work/inside"
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  if [[ -n ${loop:-} ]]; then
    umount -A "$loop" 2>/dev/null
    losetup -d "$loop" 2>/dev/null
  fi
  if [[ $status -ne 0 && $status -ne 77 ]]; then
    for log in "$work"/*.log; do echo "--- $log"; tail -n 30 "$log"; done
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() { echo "FAIL: $*"; exit 1; }

for dir in /run/udev /run/udisks2 /var/lib/udisks2 /media /run/media; do
  mkdir -p "$dir" && mount -t tmpfs -o mode=0755 tmpfs "$dir" || fail "cannot mount a tmpfs on $dir"
done
# udevd reads only this rule: the image's loop device, probed for its file
# system, with what UDisks2 needs to make a removable SD card of it (a
# serial number for a drive object, flash_sd media), and the device node
# left as the machine has it.
read -r owner group mode < <(stat -c '%U %G %a' "$(losetup -f)")
mkdir -p "$work/empty" /run/udev/rules.d
mount --bind "$work/empty" /usr/lib/udev/rules.d
mount --bind "$work/empty" /etc/udev/rules.d 2>/dev/null
cat >/run/udev/rules.d/50-conveyor-card.rules <<RULES
SUBSYSTEM=="block", KERNEL=="loop[0-9]*", ATTR{loop/backing_file}=="$work/card.img", IMPORT{builtin}="blkid", ENV{ID_SERIAL}="Conveyor_Test_Card", ENV{ID_BUS}="usb", ENV{ID_DRIVE_FLASH_SD}="1", ENV{ID_DRIVE_MEDIA_FLASH_SD}="1", ENV{UDISKS_SYSTEM}="0", OWNER="$owner", GROUP="$group", MODE="$mode"
RULES

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <!-- the services' own policies, as on the system bus -->
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus_socket
unset DBUS_SESSION_BUS_ADDRESS

wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local tries=$(($1 * 10)) what=$2; shift 2
  until "$@" >/dev/null 2>&1; do
    ((--tries > 0)) || fail "$what did not happen in time"
    sleep 0.1
  done
}
on_bus() { dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
             org.freedesktop.DBus.GetNameOwner "string:$1"; }

dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for 10 "the private system bus" test -S "$work/system_bus_socket"
/lib/systemd/systemd-udevd --resolve-names=never --children-max=2 >"$work/udevd.log" 2>&1 &
pids+=($!)
wait_for 10 "udevd" test -S /run/udev/control
/usr/lib/polkit-1/polkitd >"$work/polkit.log" 2>&1 &
pids+=($!)

wait_for 10 "polkitd on the bus" on_bus org.freedesktop.PolicyKit1
/usr/libexec/udisks2/udisksd >"$work/udisks.log" 2>&1 &
pids+=($!)
wait_for 10 "udisksd on the bus" on_bus org.freedesktop.UDisks2

# A camera's card is FAT; a kernel built without vfat (a microVM's) gets
# ext4 under the same label, which is all UDisks2 and the program look at.
truncate -s 32M "$work/card.img"
if grep -qw vfat /proc/filesystems; then
  mkfs=(mkfs.vfat -n CAMERA)
else
  echo "note: this kernel has no vfat (/proc/filesystems); the card is ext4"
  mkfs=(mkfs.ext4 -q -L CAMERA)
fi
"${mkfs[@]}" "$work/card.img" >"$work/mkfs.log" 2>&1 || fail "${mkfs[*]}: $(cat "$work/mkfs.log")"
udisksctl loop-setup --no-user-interaction -f "$work/card.img" >"$work/loop.log" 2>&1 ||
  fail "Manager.LoopSetup: $(cat "$work/loop.log")"
loop=$(losetup -n -O NAME -j "$work/card.img")
[[ -b $loop ]] || fail "LoopSetup attached no loop device to the image"
# UDisks2 makes drive objects on "add" only; attaching the image was a
# "change".
udevadm trigger --action=add --settle "$loop" || fail "udevadm trigger $loop failed"
has_drive() { udisksctl info -b "$loop" | grep -q "Drive: *'/org/freedesktop/UDisks2/drives/Conveyor_Test_Card'"; }
wait_for 10 "UDisks2 seeing $loop as a card" has_drive
echo "the card: $loop, $(udisksctl info -b "$loop" | grep -E '^ *(IdLabel|IdType):' | tr -s ' ' | tr '\n' ' ')"

CONVEYOR_REAL_CARD=$loop "$@" &
pids+=($!)
wait $!
