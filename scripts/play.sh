#!/usr/bin/env bash
# Plays Sploshner's show in this terminal, as a local caller (node 0).
#
# On a fresh Debian machine it installs the build tools (apt-get, as root or through sudo),
# builds the door and the hostgame tool, makes a sample game directory and starts the door in
# it. The sample game lives in build-play/game (or $SPLOSHNER_GAME): PLAYER.DAT with four
# characters, INFO.0 for the first of them, an empty lognow.txt and 3rdparty.dat, and a copy of
# the door program (the door's own directory is the game directory, as the host game expects).
#
#   bash scripts/play.sh            the show on the local screen (node 0, no serial line)
#   bash scripts/play.sh --telnet   a caller over telnet instead: the door waits on
#                                   127.0.0.1:2323 for one caller (node 1, COM1); connect with
#                                   "telnet 127.0.0.1 2323" from another terminal. This terminal
#                                   is the sysop's screen meanwhile (F1..F10, see docs/sysop.md).
#                                   The door asks the telnet client for its terminal type, so a
#                                   UTF-8 terminal gets UTF-8 and a BBS terminal CP437.
#
# The telnet form is the platform setting com1.line = listen:127.0.0.1:2323 (here given as the
# environment variable DOOR_COM1_LINE). A BBS starts the door the same way with the caller's
# connection in place of the listener:
#   com1.line = stdio        the caller on the door's stdin/stdout (the BBS's pipes or socket)
#   com1.line = fd:5,telnet  an inherited socket handle (5 here) that speaks telnet
#   com1.line = tty:/dev/ttyS0   a serial port with a modem
# with INFO.<node> written for the caller (tools/hostgame can make it from DOOR32.SYS or
# DOOR.SYS) and the node given as /N<node>. docs/sysop.md has the whole story.
#
# Keys while playing: answer the questions and press Enter; Ctrl-C ends the door (exit 255).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

mode=local
case "${1:-}" in
  "") ;;
  --telnet) mode=telnet ;;
  -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
  *) echo "usage: bash scripts/play.sh [--telnet]" >&2; exit 2 ;;
esac

packages=(cmake g++ make libgtest-dev libgmock-dev libvterm-dev libwslay-dev libssl-dev pkg-config telnet)
ensure_packages "${packages[@]}"

build=build-play
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target sploshner hostgame

game=${SPLOSHNER_GAME:-$PWD/build-play/game}
node=0
[ "$mode" = telnet ] && node=1
if [ ! -f "$game/PLAYER.DAT" ]; then
  "$build/tools/hostgame" create "$game" --node "$node" --record 0
elif [ ! -f "$game/INFO.$node" ]; then
  # An existing game: only the hand-over file for this caller is new.
  "$build/tools/hostgame" info "$game" --local --node "$node" --record 0 >/dev/null
fi
# Every show costs three forest fights; give the sample character more when they run out.
fights=$("$build/tools/hostgame" show "$game/PLAYER.DAT" 0 | awk '$1 == "fights" {print $2}')
if [ "${fights:-0}" -lt 3 ]; then
  "$build/tools/hostgame" set "$game/PLAYER.DAT" 0 fights=12
fi
if [ "$mode" = telnet ]; then
  # The local form writes COM 0; a telnet caller is on COM1.
  sed -i '9s/.*/1\r/' "$game/INFO.$node"
fi
install -m 755 "$build/sploshner" "$game/sploshner"

cd "$game"
if [ "$mode" = telnet ]; then
  echo "Waiting for a caller: telnet 127.0.0.1 2323"
  DOOR_COM1_LINE=listen:127.0.0.1:2323 exec ./sploshner /N1
else
  exec ./sploshner /N0
fi
