#!/bin/sh
# Lays out a small sample BBS under <build>/demo (fresh on every run) and
# shows the program at work on it: the usage text and a check of the
# sample setup file.
set -eu
build=${1:-build}
bin=$(cd "$build" && pwd)/tarnwick
demo=$(cd "$build" && pwd)/demo

rm -rf "$demo"
mkdir -p "$demo/bbs/msg" "$demo/in" "$demo/out"
cd "$demo"

crlf() { sed 's/$/\r/'; }

crlf > bbs/quorblst.bbs <<LIST
1,X,Netmail,$demo/bbs/msg/netmail
12,X,General Chat,$demo/bbs/msg/general
30,X,Dump,$demo/bbs/msg/dump
LIST
for b in netmail general dump; do
  : > "bbs/msg/$b.lin"; : > "bbs/msg/$b.mes"; : > "bbs/msg/$b.ptr"
done
echo "MESSAGE LINES 99" | crlf > bbs/startup.bbs

crlf > Tarnwick.cfg <<CFG
{ Sample setup file of the demo BBS
QUORB_DIR bbs
USERS_DIR bbs
INBOUND in
OUTBOUND out
ORIGIN 250/1
ORIG_TEXT "The Tarnwick Demo BBS"
USER_PW demo-secret
EMAIL 1
AREA 12 FIDO_CHAT 250/12 13 251/1
AREA 30 DUMP
AREA 99 NO_SUCH_BOARD 250/2
NAME Sysop:Demo Sysop.
LOGFILE
CFG

echo "== tarnwick (the usage text)"
"$bin" | tr -d '\r'
echo
echo "== tarnwick C (check of $demo/Tarnwick.cfg)"
"$bin" C | tr -d '\r'
