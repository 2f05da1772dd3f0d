#!/bin/sh
# make demo: lays out a fresh sample BBS under BUILD/demo, runs Tarnwick on
# it (check, unpack, pack) and shows with tarnwick-dump where the inbound
# mail landed and what went out.
#
#   sh demo/run-demo.sh [BUILD [DEMO]]
#
# BUILD is the build directory (default build), DEMO the directory the
# sample BBS is laid out in (default BUILD/demo).
set -eu

BUILD=${1:-build}
if [ ! -d "$BUILD" ]; then
    echo "run-demo: no build directory $BUILD; run make first" >&2
    exit 1
fi
BUILD=$(cd "$BUILD" && pwd)
DEMO=${2:-$BUILD/demo}
TARNWICK=$BUILD/tarnwick
DUMP=$BUILD/tarnwick-dump
TREE=$BUILD/tarnwick-demo-tree
for tool in "$TARNWICK" "$DUMP" "$TREE"; do
    if [ ! -x "$tool" ]; then
        echo "run-demo: $tool is missing; run make first" >&2
        exit 1
    fi
done

step() {
    printf '\n==== %s\n\n' "$*"
}

# Runs tarnwick in the demo directory. Its screen lines go through a file
# beside the demo tree (so that it does not clear the terminal) and are
# shown with LF line ends.
tarnwick() {
    printf '$ tarnwick %s\n' "$*"
    status=0
    "$TARNWICK" "$@" >"$SCREEN" 2>&1 || status=$?
    "$TREE" --screen <"$SCREEN"
    rm -f "$SCREEN"
    if [ "$status" -ne 0 ]; then
        echo "run-demo: tarnwick $* ended with exit code $status" >&2
        exit 1
    fi
}

dump() {
    printf '$ tarnwick-dump %s\n' "$*"
    "$DUMP" "$@"
}

# Dumps the packets of a directory, or says there are none.
dump_packets() {
    found=
    for f in "$1"/*."$2"; do
        if [ -f "$f" ]; then found="$found $f"; fi
    done
    if [ -z "$found" ]; then
        echo "(no *.$2 packets in $1)"
    else
        # shellcheck disable=SC2086 # the names are the demo's own, without blanks
        dump $found
    fi
}

"$TREE" "$DEMO"
cd "$DEMO"
DEMO=$(pwd)
SCREEN=$DEMO.screen

step "The sample BBS in $DEMO"
find . -type f ! -name .tarnwick-demo | sort
echo
echo "Tarnwick.cfg (the packer's password masked):"
tr -d '\r' <Tarnwick.cfg | sed 's/^USER_PW .*/USER_PW ********/'

step "The mail the mailer left in fido/in"
dump_packets fido/in pkt

step "Check the setup"
tarnwick C

step "Unpack: every inbound packet into the boards"
tarnwick U

step "Where the mail landed: Fido Chat (FIDO_CHAT), Netmail (EMAIL), Dump (DUMP)"
dump bbs/msg/chat bbs/msg/netmail bbs/msg/dump

step "Pack: the messages written on the BBS into outbound packets"
tarnwick P

step "What went out: one packet per linked system in fido/out"
dump_packets fido/out out

step "The board they came from: sent messages are marked received"
dump bbs/msg/support

step "The users (passwords are never shown); the packer user was stamped by the runs"
dump bbs/users.bbs

printf '\nThe runs also wrote their log lines to %s/tarnwick.log.\n' "$DEMO"
printf 'The demo tree stays in %s; make demo lays it out afresh.\n' "$DEMO"
