#!/bin/bash
# One description exchange with a board, made the way a small script would make it: the line set
# raw, the request ":03;" written, the answer read up to its ";", the line closed. bench_ctl_info
# times it beside `dovrixctl info` against the same simulated board.
# Usage: describe_once.sh DEVICE. Exit 0 with a framed answer, 1 without, 3 when the line does not
# open.
dev=$1
stty -F "$dev" raw -echo 115200 2>/dev/null || exit 3
exec 3<>"$dev" || exit 3
printf ':03;' >&3
IFS= read -r -d ';' -t 1 answer <&3 || exit 1
exec 3>&-
[[ $answer == *:33* ]]
