#!/usr/bin/env bash
# Checks the packages a dpkg-buildpackage run made, from its .changes:
# the desktop data validates and the manual pages read cleanly; lintian
# --pedantic finds no error or warning; every ELF file is hardened; the
# -dbgsym package holds the debug symbols of each of them, by build-id; the
# texts name the same formats; and the programs extracted into a temporary
# root (dpkg-deb -x, not installed) run (scripts/check-installed.sh).
#   scripts/check-package.sh build-package/conveyor_<version>_<arch>.changes
set -euo pipefail
cd "$(dirname "$0")/.."
changes=$(realpath "$1")
dir=$(dirname "$changes")
deb=$(ls "$dir"/conveyor_*.deb)
dbgsym=$(ls "$dir"/conveyor-dbgsym_*.deb)

for tool in lintian hardening-check desktop-file-validate appstreamcli readelf file; do
  command -v "$tool" >/dev/null ||
    { echo "check-package.sh: $tool is missing: run scripts/setup.sh --test" >&2; exit 1; }
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/pkg"
dpkg-deb -x "$dbgsym" "$root/dbg"
pkg=$root/pkg

echo "== desktop data"
desktop-file-validate "$pkg"/usr/share/applications/org.conveyor.Conveyor.desktop
appstreamcli validate --no-net "$pkg"/usr/share/metainfo/org.conveyor.Conveyor.metainfo.xml
for side in 16 22 24 32 48 64 128 256 512; do
  icon=$pkg/usr/share/icons/hicolor/${side}x${side}/apps/org.conveyor.Conveyor.png
  file -b "$icon" | grep -q "PNG image data, $side x $side" ||
    { echo "$icon: $(file -b "$icon")" >&2; exit 1; }
done
test -f "$pkg"/usr/share/icons/hicolor/scalable/apps/org.conveyor.Conveyor.svg
for page in "$pkg"/usr/share/man/man1/*.1.gz; do
  # From the manual's root, where a ".so" page's target is found.
  warnings=$(cd "$pkg/usr/share/man" && zcat "$page" |
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
  if [[ -n "$warnings" ]]; then echo "$page: $warnings" >&2; exit 1; fi
done

echo "== lintian --pedantic"
# Errors and warnings fail; info, pedantic and experimental tags are shown.
# Kept: spelling-error-in-binary "mor" in conveyor-window, which is machine
# code in .text that happens to read so, not a word of the program.
# Each package named: given this binary-only .changes, lintian here
# reported none of them.
lintian --pedantic --display-info --display-experimental --fail-on error,warning \
  "$deb" "$dbgsym" "$(ls "$dir"/conveyor_*.buildinfo)"

echo "== Debian's flags on every compile and link"
# The verbose build log: each compiler call has the flags dpkg-buildflags
# gives (-O2 -g, fortify, stack protector), none of CMake's own (-O3,
# -march); each link binds now.
log=$dir/build.log
compiles=$(grep -E '^\[[0-9]+/[0-9]+\] .*(c\+\+|cc) .* -c ' "$log" || true)
links=$(grep -E '^\[[0-9]+/[0-9]+\] .*(c\+\+|cc) .* -o (bin|libexec|lib)/' "$log" || true)
[[ -n $compiles && -n $links ]] || { echo "no compile or link lines in $log" >&2; exit 1; }
for flag in -O2 -g -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
  if grep -v -e " $flag " <<<"$compiles" | grep -q .; then
    echo "a compile without $flag:" >&2
    grep -v -e " $flag " <<<"$compiles" | head -n 3 >&2
    exit 1
  fi
done
if grep -q -e ' -O3 ' -e ' -march=' -e ' -fno-plt ' <<<"$compiles"; then
  echo "a compile with a flag of its own:" >&2
  grep -e ' -O3 ' -e ' -march=' -e ' -fno-plt ' <<<"$compiles" | head -n 3 >&2
  exit 1
fi
if grep -v -e '-z,now' <<<"$links" | grep -q .; then echo "a link without -z now" >&2; exit 1; fi
echo "  $(wc -l <<<"$compiles") compiles and $(wc -l <<<"$links") links"

echo "== hardening-check on every ELF file"
mapfile -t elves < <(find "$pkg" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print | sort)
((${#elves[@]} >= 5)) || { echo "only ${#elves[@]} ELF files in $deb" >&2; exit 1; }
# Control flow integrity is not asked: Debian 12's crti.o and crtn.o carry
# no CET property, so no program linked there has one (nor /usr/bin/ls).
# A file whose only libc string calls come from libstdc++'s inlined
# containers and algorithms (__builtin_memmove, which fortification does not
# wrap) shows "only unprotected functions": it was compiled with fortify
# (checked above), so that line alone is let through, and said.
for elf in "${elves[@]}"; do
  name=${elf#"$pkg"}
  if ! report=$(hardening-check --nocfprotection "$elf"); then
    if grep -q 'Fortify Source functions: no, only unprotected functions found' <<<"$report" &&
      hardening-check --nocfprotection --nofortify "$elf" >/dev/null; then
      echo "  $name: compiled with fortify; its $(nm -D --undefined-only "$elf" |
        grep -o -E '\b(memcpy|memmove|memset)\b' | sort -u | paste -sd/) calls are libstdc++'s, unwrapped"
    else
      echo "$report" >&2
      exit 1
    fi
  fi
  grep -v -e ': yes' -e '^/' -e '(ignored)' <<<"$report" | sed "s|^ |  $name: |" || true
  echo "  $name: $(grep -c ': yes' <<<"$report") checks yes"
done

echo "== debug symbols in $(basename "$dbgsym")"
for elf in "${elves[@]}"; do
  id=$(readelf -n "$elf" 2>/dev/null | sed -n 's/^ *Build ID: //p')
  [[ -n $id ]] || { echo "${elf#"$pkg"} has no build-id" >&2; exit 1; }
  debug=$root/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  test -f "$debug" || { echo "no debug file for ${elf#"$pkg"} ($id)" >&2; exit 1; }
  [[ "$(readelf -n "$debug" 2>/dev/null | sed -n 's/^ *Build ID: //p')" == "$id" ]]
  readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' ||
    { echo "${debug#"$root/dbg"} holds no .debug_info" >&2; exit 1; }
  # The shipped file itself carries no symbols of its own.
  if readelf -S "$elf" | grep -q '\.debug_info\|\.symtab'; then
    echo "${elf#"$pkg"} is not stripped" >&2
    exit 1
  fi
done
echo "  ${#elves[@]} build-ids match"

echo "== the formats named"
python3 tests/packaging/formats_named.py --source . --program "$pkg/usr/bin/conveyor" \
  --man "$pkg/usr/share/man/man1" \
  --metainfo "$pkg/usr/share/metainfo/org.conveyor.Conveyor.metainfo.xml" --deb "$deb"

echo "== the extracted programs"
bash scripts/check-installed.sh "$pkg"
echo "== package checked"
