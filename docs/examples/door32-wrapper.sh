#!/bin/sh
# Starts the door for one caller of a BBS that writes DOOR32.SYS and hands the caller's socket
# to the door: door32-wrapper.sh /path/to/DOOR32.SYS
set -e
: "${GAME:=/srv/quor}"              # the game directory, with sploshner copied into it
: "${HOSTGAME:=/usr/local/bin/hostgame}"
exec 2>>"$GAME/door.log"            # messages for the sysop, never on the caller's line
cd "$GAME"
# An assignment fails the script when hostgame fails; eval "$(...)" would not.
settings=$("$HOSTGAME" info "$GAME" --door32 "$1")
eval "$settings"
exec "$GAME/sploshner" "$@"
