#!/usr/bin/env bash
# Builds the Debian package into <build-folder>/package/ and checks it: its
# files, its dependencies, its desktop entry and metainfo (validated), and a
# first start of the launcher on a fresh ledger folder.
# Usage: scripts/package.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/setup.sh "$build"

# cpack's shlibdeps and the validators.
scripts/need-packages.sh dpkg-dev file desktop-file-utils appstream

rm -rf "$build/package"
if ! log="$(cd "$build" && cpack -G DEB 2>&1)"; then
    echo "$log" >&2
    exit 1
fi
debs=("$build"/package/ledgerine_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package.sh: expected one .deb in $build/package" >&2
    exit 1
fi
deb="${debs[0]}"

fail() { echo "package.sh: $deb: $*" >&2; exit 1; }

id=example.ledgerine.Ledgerine
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in usr/bin/ledgerine usr/bin/ledgerine-init usr/bin/ledgerine-import usr/bin/ledgerine-launch usr/bin/ledgerine-server \
            usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/$id.svg \
            usr/share/icons/hicolor/48x48/apps/$id.png usr/share/icons/hicolor/256x256/apps/$id.png \
            usr/share/man/man1/ledgerine.1.gz usr/share/man/man1/ledgerine-init.1.gz \
            usr/share/man/man1/ledgerine-import.1.gz usr/share/man/man1/ledgerine-launch.1.gz \
            usr/share/man/man1/ledgerine-server.1.gz; do
    grep -qx "./$path" <<<"$contents" || fail "missing $path"
done
# Nothing else: no tests, benchmark or build leftovers.
unexpected="$(grep -v -e '/$' -e '^./usr/bin/ledgerine' -e '^./usr/share/applications/' -e '^./usr/share/metainfo/' \
                 -e '^./usr/share/icons/hicolor/' -e '^./usr/share/man/man1/' <<<"$contents" || true)"
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

depends="$(dpkg-deb -f "$deb" Depends)"
# Computed from the binaries, and what is only loaded at run time.
for needed in libc6 libqt6core6 libqt6widgets6 libqt6sql6 libsqlite3-0 \
              libqt6sql6-sqlite qt6-translations-l10n fonts-noto-cjk; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$id.metainfo.xml" >/dev/null \
    || { appstreamcli validate --no-net "$tree/usr/share/metainfo/$id.metainfo.xml"; fail "metainfo does not validate"; }
exec_line="$(sed -n 's/^Exec=//p' "$tree/usr/share/applications/$id.desktop")"
[ -x "$tree/usr/bin/$exec_line" ] || fail "the desktop entry starts $exec_line, which the package lacks"

# The menu's first start: the launcher makes an empty ledger in a new folder
# and the program is still running when it is stopped.
status=0
LEDGERINE_DIR="$tree/home/Ledgerine" QT_QPA_PLATFORM=offscreen timeout 5 "$tree/usr/bin/$exec_line" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the program did not keep running from the launcher (status $status)"
[ -s "$tree/home/Ledgerine/qian.mdb" ] || fail "the launcher made no ledger"

echo "Package checked: $deb"
dpkg-deb -f "$deb" Package Version Depends
