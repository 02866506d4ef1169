#!/bin/sh
# Starts the door for one caller of a BBS that runs doors on the caller's pty and writes
# DOOR.SYS: doorsys-pty.sh /path/to/DOOR.SYS
set -e
: "${GAME:=/srv/quor}"              # the game directory, with sploshner copied into it
: "${HOSTGAME:=/usr/local/bin/hostgame}"
: "${BBSNAME:=My BBS}"              # DOOR.SYS names no BBS: the name the door shows instead
exec 2>>"$GAME/door.log"            # the pty is the caller's screen: messages go to the log
export DOOR_SYSOP_SCREEN=headless   # the pty is the caller's, not the sysop's
exec "$HOSTGAME" run "$GAME" --doorsys "$1" -- "/X$BBSNAME"
