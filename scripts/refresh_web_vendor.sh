#!/usr/bin/env bash
# Re-fetches the web console's vendored browser libraries at their pinned versions and copies the
# files the page uses into third_party/web. Each tarball's sha512 must equal the integrity held
# below before anything is copied; a file is written only when its bytes differ, so a run with
# nothing new leaves the tree (and the build) untouched.
#
#   scripts/refresh_web_vendor.sh
#
# Needs npm (and the node it runs on). To move to a new version, change its version and integrity
# here (npm view PACKAGE@VERSION dist.integrity), run this, check the page, and update the
# folder's README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dest=$root/third_party/web

# package@version | integrity of the tarball | folder under third_party/web | file in the
# package=name in the folder, ...
pins=(
  "@xterm/xterm@6.0.0|sha512-TQwDdQGtwwDt+2cgKDLn0IRaSxYu1tSUjgKarSDkUM0ZNiSRXFpjxEsvc/Zgc5kq5omJ+V0a8/kIM2WD3sMOYg==|xterm|lib/xterm.js=xterm.js css/xterm.css=xterm.css LICENSE=LICENSE"
  "asciinema-player@3.19.0|sha512-iS+5f8PPlCOPiMcoXBGXep0wwTc0xfjx0kL8xvgTRjev4oomfMR4tOXL44mB0PdVZbN5mTDOjY7wEvjX5P0rUg==|asciinema-player|dist/bundle/asciinema-player.min.js=asciinema-player.js dist/bundle/asciinema-player.css=asciinema-player.css LICENSE=LICENSE"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sha512_of() {
  node -e 'const c=require("crypto"),f=require("fs");
           process.stdout.write("sha512-"+c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"))' "$1"
}

changed=0
for pin in "${pins[@]}"; do
  IFS='|' read -r spec integrity folder files <<<"$pin"
  pack=$work/$folder
  mkdir -p "$pack"
  (cd "$pack" && npm pack --silent --ignore-scripts "$spec" >/dev/null)
  tarballs=("$pack"/*.tgz)
  if [[ ${#tarballs[@]} -ne 1 || ! -f ${tarballs[0]} ]]; then
    echo "refresh_web_vendor: npm pack $spec gave no single tarball" >&2
    exit 1
  fi
  got=$(sha512_of "${tarballs[0]}")
  if [[ $got != "$integrity" ]]; then
    echo "refresh_web_vendor: $spec: integrity $got, expected $integrity" >&2
    exit 1
  fi
  tar -xzf "${tarballs[0]}" -C "$pack"
  mkdir -p "$dest/$folder"
  for pair in $files; do
    from=$pack/package/${pair%%=*}
    to=$dest/$folder/${pair#*=}
    if [[ ! -f $from ]]; then
      echo "refresh_web_vendor: $spec has no ${pair%%=*}" >&2
      exit 1
    fi
    if ! cmp -s "$from" "$to"; then
      install -m 0644 "$from" "$to"
      echo "refresh_web_vendor: updated ${to#"$root"/}"
      changed=1
    fi
  done
done
if [[ $changed -eq 0 ]]; then
  echo "refresh_web_vendor: up to date"
fi
