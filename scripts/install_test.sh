#!/usr/bin/env bash
# The install tree and the Debian package of a build: `cmake --install` into a temporary prefix
# and `cpack` must give exactly the programs, their manual pages, the sysop's guide and the
# examples, and the manual pages must render without warnings; the package's programs are
# stripped and its Architecture is the one its programs are built for. Usage: install_test.sh
# BUILD-DIR (with DOOR_EMULATOR set to the emulator command that runs a cross build's programs)
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8

expected=(
  bin/hostgame
  bin/sploshner
  share/doc/sploshner/README.md
  share/doc/sploshner/copyright
  share/doc/sploshner/examples/door-connect.sh
  share/doc/sploshner/examples/door32-wrapper.sh
  share/doc/sploshner/examples/doorsys-pty.sh
  share/doc/sploshner/examples/guest-node.sh
  share/doc/sploshner/examples/sploshner-web.service
  share/doc/sploshner/examples/sploshner.socket
  share/doc/sploshner/examples/sploshner@.service
  share/doc/sploshner/images/web-chat.png
  share/doc/sploshner/images/web-player.png
  share/doc/sploshner/images/web-wall.png
  share/doc/sploshner/sysop.md
  share/man/man1/hostgame.1
  share/man/man6/sploshner.6
)
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
fail=0

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
(cd "$tmp/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/installed"
diff -u --label expected --label installed "$tmp/expected" "$tmp/installed" || fail=1
for p in bin/sploshner bin/hostgame share/doc/sploshner/examples/door32-wrapper.sh; do
  [ -x "$tmp/prefix/$p" ] || { echo "not executable: $p"; fail=1; }
done
${DOOR_EMULATOR:-} "$tmp/prefix/bin/hostgame" --help | grep -q "hostgame info DIR" || { echo "installed hostgame does not run"; fail=1; }

for page in share/man/man6/sploshner.6 share/man/man1/hostgame.1; do
  warnings=$(man --warnings -l "$tmp/prefix/$page" 2>&1 >/dev/null) || { echo "$page: man failed"; fail=1; }
  [ -z "$warnings" ] || { echo "$page: $warnings"; fail=1; }
done

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  exit 1
fi
deb=$(ls "$tmp"/package/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort >"$tmp/packaged"
diff -u --label expected --label packaged "$tmp/expected" "$tmp/packaged" || fail=1
for field in Package Version Maintainer Section Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "the package has no $field"; fail=1; }
done

# The Debian architecture of an ELF program, from what file(1) says of it.
debian_arch() {
  case "$(file -b "$1")" in
    *"ELF 64-bit LSB"*x86-64*) echo amd64 ;;
    *"ELF 64-bit LSB"*aarch64*) echo arm64 ;;
    *"ELF 32-bit LSB"*ARM*) echo armhf ;;
    *"ELF 32-bit LSB"*80386*) echo i386 ;;
    *) echo "unknown: $(file -b "$1")" ;;
  esac
}
dpkg-deb -x "$deb" "$tmp/unpacked"
arch=$(dpkg-deb -f "$deb" Architecture)
for p in sploshner hostgame; do
  program="$tmp/unpacked/usr/bin/$p"
  built=$(debian_arch "$program")
  [ "$built" = "$arch" ] || { echo "the package says Architecture: $arch, its $p is $built"; fail=1; }
  case "$(file -b "$program")" in
    *", stripped"*) ;;
    *) echo "the package's $p is not stripped"; fail=1 ;;
  esac
done
case "$(basename "$deb")" in
  *_"$arch".deb) ;;
  *) echo "the package file $(basename "$deb") does not end in _$arch.deb"; fail=1 ;;
esac
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
exit $fail
