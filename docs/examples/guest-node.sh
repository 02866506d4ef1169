#!/bin/sh
# One telnet caller on stdin and stdout (started by inetd, by systemd with Accept=yes, or by
# systemd-socket-activate --inetd) plays as a guest on the first free node.
set -e
: "${GAME:=/srv/quor}"              # the game directory, with sploshner copied into it
: "${HOSTGAME:=/usr/local/bin/hostgame}"
: "${NODES:=4}"
exec 2>>"$GAME/guest.log"
# A node is taken while its lock is held; descriptor 9 stays open in the door until it ends.
node=
for n in $(seq 1 "$NODES"); do
  exec 9>"$GAME/node$n.lock"
  if flock -n 9; then node=$n; break; fi
done
if [ -z "$node" ]; then
  echo "guest-node: every node is busy" >&2
  printf 'Every node is busy. Please call again later.\r\n'
  exit 1
fi
cat >"$GAME/DORINFO$node.DEF" <<END
$(hostname)
Sysop
Name
COM1
38400 BAUD,N,8,1
0
Guest
$node
Somewhere
1
10
30
END
exec "$HOSTGAME" run "$GAME" --dorinfo "$GAME/DORINFO$node.DEF" --line stdio,telnet
