#!/bin/sh
# Instructions a byte sent from a callgrind profile of bench_print (docs/performance.md):
# the program's total over the bytes the port took, counted as the calls of the drivers' WriteChar
# (one a byte on the line). Those are reached through the port's table of operations, so the
# compiler can neither inline nor split them away from their callers, as it may a direct call
# (door::SendToPort was split into a "[clone .part.0]" and its count lost).
#   bench/callgrind_bytes.sh cg.out
f=${1:?usage: callgrind_bytes.sh callgrind.out}
total=$(callgrind_annotate "$f" 2>/dev/null | grep 'PROGRAM TOTALS' | awk '{gsub(",", "", $1); print $1}')
bytes=$(callgrind_annotate --tree=calling "$f" 2>/dev/null |
    grep -E '^ *[0-9,]+ \([ 0-9.]+%\)  >   .*comm::[A-Za-z0-9]+WriteChar\(comm::CommPort\*, unsigned char\) \(' |
    sed -E 's/.*\(([0-9,]+)x\).*/\1/' | tr -d , | awk '{s += $1} END {print s}')
[ -n "$total" ] && [ -n "$bytes" ] && [ "$bytes" -gt 0 ] || { echo "no driver WriteChar calls in $f" >&2; exit 1; }
echo "instructions=$total bytes=$bytes per_byte=$((total / bytes))"
