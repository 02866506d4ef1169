#!/usr/bin/env bash
# One scripted show played by two builds, compared: a caller on stdio (FOSSIL driver, virtual
# clock from 12:00:00, so the pauses cost nothing and the dice fall the same) buys a ticket and
# makes a good pie; PLAYER.DAT, INFO.1, lognow.txt and the bytes the caller was sent must be
# the same for both, and the show must have paid its reward. Each build's own hostgame makes its
# game directory. A build whose programs run under an emulator (a cross build) is started
# through its emulated/ scripts. Prints the CPU time of each show (user + system of the door).
#
#   bash scripts/show_compare.sh BUILD-A BUILD-B
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: show_compare.sh BUILD-A BUILD-B" >&2; exit 2; }
tmp=$(mktemp -d)
feeder=""
cleanup() {
  [ -z "$feeder" ] || kill "$feeder" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

program() {  # program BUILD PATH-IN-BUILD
  if [ -x "$1/emulated/$2" ]; then echo "$1/emulated/$2"; else echo "$1/$2"; fi
}

play() {  # play BUILD NAME
  local build=$1 name=$2 game="$tmp/$2/game" door hostgame
  door=$(program "$build" sploshner)
  hostgame=$(program "$build" tools/hostgame)
  mkdir -p "$tmp/$name/consoles"
  "$hostgame" create "$game" --node 1 --record 0 --com 1 >/dev/null
  sed -i '12s/.*/FOSSIL\r/' "$game/INFO.1"
  cp "$door" "$game/sploshner"
  # The keys wait in a pipe that stays open until the door ends (its end would be a hang-up).
  mkfifo "$tmp/$name/keys"
  (printf 'Y\rY\r 1\r1\r13\r '; exec sleep 120) >"$tmp/$name/keys" &
  feeder=$!
  local start end rc=0
  start=$(awk '{print $16 + $17}' /proc/$$/stat)
  (cd "$game" && env -u DOOR_SETTINGS DOOR_CLOCK=virtual@12:00:00 DOOR_COM1_LINE=stdio \
     DOOR_DRIVER=fossil DOOR_SYSOP_SCREEN=headless DOOR_CONSOLE_DIR="$tmp/$name/consoles" \
     ./sploshner /N1 <"$tmp/$name/keys" >"$tmp/$name/caller" 2>"$tmp/$name/stderr") || rc=$?
  end=$(awk '{print $16 + $17}' /proc/$$/stat)
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  feeder=""
  if [ "$rc" -ne 0 ]; then
    echo "$name: the door ended with $rc: $(cat "$tmp/$name/stderr")" >&2
    return 1
  fi
  local experience
  experience=$("$hostgame" show "$game/PLAYER.DAT" 0 | awk '$1 == "experience" {print $2}')
  if [ "$experience" != 3181 ]; then
    echo "$name: the show did not pay its reward (experience $experience, not 3181)" >&2
    return 1
  fi
  echo "$name: show played, $(wc -c <"$tmp/$name/caller") bytes to the caller," \
       "CPU $(awk -v t=$((end - start)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}') s"
}

play "$1" a
play "$2" b
fail=0
for f in game/PLAYER.DAT game/INFO.1 game/lognow.txt caller; do
  cmp -s "$tmp/a/$f" "$tmp/b/$f" || { echo "different: $f ($1 and $2)" >&2; fail=1; }
done
[ "$fail" -eq 0 ] && echo "same PLAYER.DAT, INFO.1, lognow.txt and caller's bytes"
exit "$fail"
