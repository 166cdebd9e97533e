#!/usr/bin/env bash
# The checks of the Debian package, one per ctest test:
#   package_check.sh build SCRATCH CPACK BUILD_DIR     builds the .deb into SCRATCH and unpacks it
#   package_check.sh CHECK SCRATCH VERSION SOURCE_DIR  contents, lintian, appstream, desktop, run
#                                                      or man, on what build left in SCRATCH
# Exits 77 (skipped) when the tool a check needs is missing.
set -euo pipefail

check=$1
scratch=$2
root=$scratch/root

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (scripts/setup installs $2)"; }

if [[ $check == build ]]; then
  cpack=$3
  build_dir=$4
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # A umask that lets the group write: the package's modes must not depend on the caller's.
  umask 0002
  if ! (cd "$build_dir" && "$cpack" -G DEB -B "$scratch/cpack") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack could not build the package"
  fi
  debs=("$scratch"/cpack/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack wrote ${#debs[@]} packages: ${debs[*]}"
  ln -s "${debs[0]}" "$scratch/korvel.deb"
  dpkg-deb -x "$scratch/korvel.deb" "$root"
  dpkg-deb -e "$scratch/korvel.deb" "$scratch/control"
  echo "built $(basename "${debs[0]}")"
  exit 0
fi

version=$3
source_dir=$4
[[ -d $root ]] || skip "the package was not built (see package_build)"
deb=$scratch/korvel.deb
field() { dpkg-deb -f "$deb" "$1"; }

case $check in
contents)
  icons=()
  for size in 16 22 24 32 48 64 128 256; do
    icons+=("usr/share/icons/hicolor/${size}x${size}/apps/korvel.png")
  done
  expected=(
    usr/bin/korvel usr/bin/korvel-cli
    usr/share/applications/korvel.desktop
    "${icons[@]}" usr/share/icons/hicolor/scalable/apps/korvel.svg
    usr/share/metainfo/io.github.korvel.Korvel.metainfo.xml
    usr/share/korvel/qqwry.ipdb
    usr/share/man/man1/korvel.1.gz usr/share/man/man1/korvel-cli.1.gz
    usr/share/doc/korvel/copyright usr/share/doc/korvel/changelog.Debian.gz
  )
  # The completion comes with the CLI's sources when they have one.
  if [[ -f $source_dir/src/cli/korvel-cli.bash ]]; then
    expected+=(usr/share/bash-completion/completions/korvel-cli)
  fi
  for path in "${expected[@]}"; do
    [[ -f $root/$path ]] || fail "the package lacks /$path"
  done
  for binary in korvel korvel-cli; do
    [[ -x $root/usr/bin/$binary ]] || fail "/usr/bin/$binary is not executable"
  done
  wrong_dirs=$(find "$root" -mindepth 1 -type d ! -perm 0755)
  [[ -z $wrong_dirs ]] || fail "directories whose mode is not 0755: $wrong_dirs"
  wrong_files=$(find "$root" -type f ! -path "$root/usr/bin/*" ! -perm 0644)
  [[ -z $wrong_files ]] || fail "data files whose mode is not 0644: $wrong_files"

  [[ $(field Package) == korvel ]] || fail "Package: $(field Package)"
  package_version=$(field Version)
  [[ $package_version == "$version"-* ]] || fail "Version $package_version is not $version-RELEASE"
  [[ $(field Section) == net ]] || fail "Section: $(field Section)"
  [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] \
    || fail "Architecture: $(field Architecture)"
  [[ $(field Homepage) == https://github.com/korvel/korvel ]] || fail "Homepage: $(field Homepage)"
  [[ -n $(field Maintainer) ]] || fail "no Maintainer"
  # dpkg-shlibdeps computed these from the binaries.
  depends=$(field Depends)
  for library in libqt6widgets6 libqt6core6 libcurl4 libcjson1 libc6; do
    [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] \
      || fail "Depends lacks $library: $depends"
  done
  changelog_top=$(gzip -dc "$root/usr/share/doc/korvel/changelog.Debian.gz" | head -1)
  [[ $changelog_top == "korvel ($package_version) "* ]] \
    || fail "the changelog starts with '$changelog_top', not with version $package_version"
  echo "Depends: $depends"
  ;;

lintian)
  need lintian lintian
  # Every tag from info up is shown; lintian fails on errors only.
  if ! TMPDIR=$scratch lintian --display-info --tag-display-limit 0 "$deb"; then
    fail "lintian reports errors"
  fi
  echo "lintian: no errors"
  ;;

appstream)
  need appstreamcli appstream
  metainfo=$root/usr/share/metainfo/io.github.korvel.Korvel.metainfo.xml
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
  # What the metainfo names is in the package.
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [[ -f $root/usr/share/applications/$launchable ]] || fail "no desktop entry '$launchable'"
  while read -r binary; do
    [[ -x $root/usr/bin/$binary ]] || fail "the metainfo provides '$binary', which is missing"
  done < <(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
  ;;

desktop)
  need desktop-file-validate desktop-file-utils
  entry=$root/usr/share/applications/korvel.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [[ -f $root/usr/share/icons/hicolor/48x48/apps/$icon.png ]] || fail "no icon '$icon'"
  [[ -x $root/usr/bin/$exec ]] || fail "Exec names '$exec', which is not in /usr/bin"
  ;;

run)
  cli=$root/usr/bin/korvel-cli
  # No settings or data folders of this machine's user take part.
  export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
  export XDG_DATA_HOME=$scratch/home/.local/share XDG_DATA_DIRS=$scratch/no-data
  mkdir -p "$HOME"
  for binary in korvel korvel-cli; do
    missing=$(ldd "$root/usr/bin/$binary" | grep 'not found' || true)
    [[ -z $missing ]] || fail "$binary lacks libraries: $missing"
  done

  out=$("$cli" --version) || fail "korvel-cli --version failed"
  echo "$out"
  [[ $(head -1 <<<"$out") == "korvel-cli $version" ]] || fail "the version line is not 'korvel-cli $version'"
  database=$(sed -n 's/^location database: //p' <<<"$out")
  [[ -n $database && $database != none ]] || fail "korvel-cli finds no location database"
  [[ $(realpath "$database") == "$(realpath "$root")/usr/share/korvel/qqwry.ipdb" ]] \
    || fail "korvel-cli uses $database, not the database installed beside it"

  # A list through every format that keeps the scheme and the login, back to the same bytes.
  work=$scratch/convert
  rm -rf "$work"
  mkdir -p "$work"
  printf '127.0.0.1:8080\r\nsocks5://user:p%%40ss@127.0.0.2:1080\r\n[::1]:3128\r\n' >"$work/list.txt"
  "$cli" convert "$work/list.txt" "$work/list.jsonl" || fail "convert to JSON lines failed"
  "$cli" convert "$work/list.jsonl" "$work/list.csv" || fail "convert to CSV failed"
  "$cli" convert "$work/list.csv" "$work/back.txt" || fail "convert to a text list failed"
  [[ $(wc -l <"$work/list.jsonl") -eq 3 ]] || fail "list.jsonl: $(cat "$work/list.jsonl")"
  grep -q '"address":"127.0.0.2"' "$work/list.jsonl" || fail "list.jsonl: $(cat "$work/list.jsonl")"
  cmp "$work/list.txt" "$work/back.txt" || fail "the list came back as: $(cat -A "$work/back.txt")"
  "$cli" convert "$work/list.txt" "$work/list.bin" 2>/dev/null \
    && fail "convert accepted an output name of no known format"
  echo "convert: txt -> jsonl -> csv -> txt gives the same bytes"
  ;;

man)
  need man man-db
  pages=("$root"/usr/share/man/man1/*.1.gz)
  for page in "${pages[@]}"; do
    # As lintian reads them: UTF-8 to the terminal device, every troff warning shown.
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  done
  # Every command of `korvel-cli --help`, and every option of its help, is in korvel-cli(1).
  cli=$root/usr/bin/korvel-cli
  text=$(gzip -dc "$root/usr/share/man/man1/korvel-cli.1.gz" | sed 's/\\-/-/g')
  commands=$("$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
  [[ -n $commands ]] || fail "no commands in korvel-cli --help"
  for command in $commands; do
    grep -qx ".B $command" <<<"$text" || fail "korvel-cli(1) has no synopsis of '$command'"
    for option in $("$cli" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      [[ $option == --help-all ]] && continue
      grep -q -- "$option\\b" <<<"$text" || fail "korvel-cli(1) lacks $command's $option"
    done
  done
  echo "man pages: no warnings; korvel-cli(1) names the commands: $(echo $commands)"
  ;;

*)
  fail "unknown check '$check'"
  ;;
esac
