# SPDX-License-Identifier: MIT
# Before the services start: report every run-log line with its device time.
board-runlog &
