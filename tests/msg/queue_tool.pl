#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# The channel's queues as another program sees them, for the system tests:
#   queue_tool.pl make KEY MODE      create the queue (fails when it exists)
#   queue_tool.pl put KEY CMD        queue one well-formed record with that cmd (never waits)
#   queue_tool.pl limit KEY BYTES    set the queue's byte limit (msg_qbytes)
#   queue_tool.pl retake KEY UID     make UID the owner again, mode 0666
#   queue_tool.pl show KEY           "id cuid uid mode qnum qbytes lrpid"
# Exit status 0 when done, 1 when the system refused (errno on stderr).
use strict;
use warnings;
use IPC::SysV qw(IPC_CREAT IPC_EXCL IPC_NOWAIT);
use IPC::Msg;

my ($what, $key, $arg) = @ARGV;
die "usage: queue_tool.pl make|put|limit|retake|show KEY [ARG]\n" unless defined $key;
$key = hex($key) if $key =~ /^0x/i;
sub refused { print STDERR "queue_tool: $what: $!\n"; exit 1; }

if ($what eq 'make') {
    IPC::Msg->new($key, IPC_CREAT | IPC_EXCL | oct($arg)) or refused();
    exit 0;
}
my $queue = IPC::Msg->new($key, 0) or refused();
if ($what eq 'put') {
    # cmd, 32 bytes of data, tail: the record's text, little-endian.
    $queue->snd(0x1122, pack('l< a32 l<', $arg, '', 0x8899), IPC_NOWAIT) or refused();
} elsif ($what eq 'limit') {
    $queue->set(qbytes => $arg) or refused();
} elsif ($what eq 'retake') {
    $queue->set(uid => $arg, mode => 0666) or refused();
} elsif ($what eq 'show') {
    my $s = $queue->stat or refused();
    printf "%d %d %d %o %d %d %d\n", $queue->id, $s->cuid, $s->uid, $s->mode & 0777, $s->qnum, $s->qbytes,
        $s->lrpid;
} else {
    die "queue_tool: unknown action '$what'\n";
}
exit 0;
