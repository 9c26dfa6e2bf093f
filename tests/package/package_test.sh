#!/usr/bin/env bash
# Makes the Debian package from a build tree, checks it with lintian, unpacks it
# with dpkg-deb and converts a recording with the unpacked converter started
# through PATH from another working folder; the manual pages must render
# without warnings.
#   package_test.sh BUILD_DIR VERSION RECORDING
set -euo pipefail
build=$1
version=$2
recording=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package, from the programs already built in this tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb="$scratch/pkg/lumo_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$scratch/pkg")"

lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"

[ "$(dpkg-deb -f "$deb" Package)" = lumo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
# Dependencies come from the programs' libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libsdl2-2.0-0 libavcodec59 libswscale6 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/lib/lumo/lumoconverter usr/lib/lumo/lumoplayer usr/lib/lumo/layout.ini usr/lib/lumo/about.ini \
  usr/lib/lumo/Version.ini usr/lib/lumo/img/logo.png usr/lib/lumo/img/layout0.png \
  usr/share/applications/lumoplayer.desktop usr/share/mime/packages/lumo-recording.xml \
  usr/share/icons/hicolor/48x48/apps/lumoplayer.png usr/share/man/man1/lumoconverter.1.gz \
  usr/share/man/man1/lumoplayer.1.gz usr/share/doc/lumo/copyright usr/share/doc/lumo/changelog.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for program in lumoconverter lumoplayer; do
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/lumo/$program" ] || fail "/usr/bin/$program is no link into /usr/lib/lumo"
done
grep -qx 'Exec=lumoplayer %f' "$root/usr/share/applications/lumoplayer.desktop" || fail "desktop entry Exec"
grep -qx 'MimeType=application/x-lumo-recording;' "$root/usr/share/applications/lumoplayer.desktop" || fail "desktop MimeType"
grep -q 'glob pattern="\*.lumo"' "$root/usr/share/mime/packages/lumo-recording.xml" || fail "MIME glob"
zcat "$root/usr/share/doc/lumo/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] || fail "changelog names another version"

# The unpacked converter, found through PATH, run from a folder without data files.
mkdir -p "$scratch/work" "$scratch/out" "$scratch/home"
cd "$scratch/work"
export HOME="$scratch/home" PATH="$root/usr/bin:$PATH"
[ "$(lumoconverter --version)" = "lumoconverter $version" ] || fail "--version"
lumoconverter -i "$recording" -o "$scratch/out/sample.mov" >"$scratch/convert.log" 2>&1 ||
  { cat "$scratch/convert.log"; fail "conversion"; }
grep -qx 'Success !! ' "$scratch/convert.log" || fail "no success line"
movies=("$scratch"/out/sample_*.mov)
[ ${#movies[@]} -eq 1 ] && [ -s "${movies[0]}" ] || fail "movies: ${movies[*]}"
codecs=$(ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 "${movies[0]}" | sort -u | tr '\n' ' ')
[ "$codecs" = "h264 pcm_s16le " ] || fail "movie streams: $codecs"
[ -z "$(ls -A "$scratch/work")" ] || fail "files written into the working folder"

# The manual pages render without a warning.
for page in lumoconverter lumoplayer; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -P cat -l "$root/usr/share/man/man1/$page.1.gz" \
    2>&1 >"$scratch/$page.txt")
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  grep -q "^NAME" "$scratch/$page.txt" && grep -q "^ *$page - " "$scratch/$page.txt" || fail "$page.1 has no NAME section"
done
grep -q -- "--version" "$scratch/lumoconverter.txt" || fail "lumoconverter.1 lacks --version"

echo "package $(basename "$deb"): lintian clean, converts from $PWD"
