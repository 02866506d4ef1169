#!/bin/sh
# Starts the door for one caller of a BBS that offers the caller on a socket server of its own
# for the node and lets the door connect to it:
#   door-connect.sh PORT --doorsys /path/to/DOOR.SYS     (or --door32 FILE with the handle -1)
set -e
: "${GAME:=/srv/quor}"              # the game directory, with sploshner copied into it
: "${HOSTGAME:=/usr/local/bin/hostgame}"
: "${BBSNAME:=My BBS}"              # DOOR.SYS names no BBS: the name the door shows instead
exec 2>>"$GAME/door.log"            # messages for the sysop, never on the caller's line
export DOOR_SYSOP_SCREEN=headless   # the BBS's own terminal is not the sysop's screen
port=$1
shift
case $1 in --doorsys) set -- "$@" -- "/X$BBSNAME" ;; esac
# The BBS talks to the caller and passes the door's bytes on as they are: CP437, never asked.
exec "$HOSTGAME" run "$GAME" --line "connect:127.0.0.1:$port,charset=cp437" "$@"
