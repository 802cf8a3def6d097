#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a temporary root and runs the
# programs from there; validates the desktop entries and the udev rules; runs lintian.
#   check_package.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/px2400_*.deb)
echo "package: $(basename "$deb")"

# Dependencies come from the linked libraries, plus what Qt loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6widgets6 libftdi1 qt6-qpa-plugins libqt6sql6-sqlite fonts-liberation2; do
  grep -q "$needed" <<<"$depends" || { echo "missing dependency: $needed"; exit 1; }
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/meterbench usr/bin/meterctl usr/bin/metercal usr/share/applications/metercal.desktop usr/lib/udev/rules.d/70-px2400.rules \
         usr/share/applications/meterbench.desktop usr/share/icons/hicolor/scalable/apps/px2400.svg \
         usr/share/px2400/manual.md usr/share/px2400/examples/efficiency_sweep.bas usr/share/doc/px2400/copyright \
         usr/share/man/man1/meterbench.1.gz usr/share/man/man1/metercal.1.gz usr/share/man/man1/meterctl.1.gz; do
  [ -e "$root/$f" ] || { echo "not in the package: $f"; exit 1; }
done

version=$("$root/usr/bin/meterbench" --version)
echo "meterbench --version: $version"
[[ "$version" =~ ^meterbench\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "bad version line"; exit 1; }
listing=$("$root/usr/bin/meterctl" --simulate 1 list)
echo "meterctl --simulate 1 list: $listing"
grep -q "PX2400 Efficiency Meter" <<<"$listing" || { echo "meterctl found no meter"; exit 1; }

for desktop in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$desktop"
done
python3 "$source/tests/package/check_udev_rules.py" "$root/usr/lib/udev/rules.d/70-px2400.rules"

if command -v lintian >/dev/null; then
  # Errors fail the test; warnings are listed for the record.
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -q '^E:' "$work/lintian.log"; then
    echo "lintian reports errors"; exit 1
  fi
fi
echo "package ok"
