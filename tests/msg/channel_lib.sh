# SPDX-License-Identifier: MIT
# Helpers of the channel's system tests (source after sim/testlib.sh):
#   as_nobody CMD...      run CMD as the unprivileged user 65534, without
#                         the sandbox's preloads (which that user cannot read)
#   queue_tool ARGS...    tests/msg/queue_tool.pl, as root
#   nobody_queue_tool ARGS...  the same as user 65534
#   quiet_fosk            an application that sends nothing of its own
CHANNEL_TOOL=/tmp/queue_tool.pl
cp "$VIGIL_SOURCE/tests/msg/queue_tool.pl" "$CHANNEL_TOOL"
chmod 755 "$CHANNEL_TOOL"

as_nobody() { env -u LD_PRELOAD -u FAKETIME setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
queue_tool() { perl "$CHANNEL_TOOL" "$@"; }
nobody_queue_tool() { as_nobody perl "$CHANNEL_TOOL" "$@"; }

# Its name keeps the monitor quiet.
quiet_fosk() {
  vg_silent_app
}
