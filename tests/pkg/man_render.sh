#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigilctl(1) as a reader sees it: each command's entry begins with its
# whole synopsis on one line. A tag that spills onto the next line renders
# as running text and passes mandoc -T lint, so the rendered text is read.
#   usage: man_render.sh MAN_PAGE
set -u
page=${1:?usage: man_render.sh MAN_PAGE}
rendered=$(mandoc -T ascii "$page" | sed -e 's/.\x08//g' -n -e '/^COMMANDS/,/^EXIT STATUS/p')
status=0
while IFS= read -r entry; do
  if ! grep -qxF "       $entry" <<<"$rendered"; then
    echo "FAIL: no entry line '$entry' in the rendered COMMANDS of $page" >&2
    status=1
  fi
done <<'ENTRIES'
log message
time save [-f, --force]
time show [file]
heartbeat [-e, --every seconds]
format device [-t, --timeout seconds]
status [--format=human|keyvalue]
ENTRIES
[ "$status" = 0 ] && echo "PASS: every command's entry line is whole"
exit "$status"
