# SPDX-License-Identifier: MIT
# Before the services start: vigild's standard output and error (the init
# script's VIGILD_OUT) are a FIFO whose one reader the story ends later;
# every run-log line is reported with its device time.
mkfifo /tmp/vigild.fifo
cat /tmp/vigild.fifo > /tmp/vigild.out &
echo $! > /tmp/vigild-reader.pid
echo "VIGILD_OUT=/tmp/vigild.fifo" >> /etc/default/vigild
board-runlog &
