// SPDX-License-Identifier: MIT
// vigil's runtime folder (VIGIL_RUNTIME_DIR, /run/vigil unless the build
// says otherwise) and the queue group (VIGIL_QUEUE_GROUP, none unless the
// build names one). The folder holds the locks that the client library and
// vigilctl take; vigild makes it at start, root's and the group's only, so
// that no other user can plant, hold or replace what is inside.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "vigil/version.h"  // VIGIL_RUNTIME_DIR, a build setting
#ifndef VIGIL_QUEUE_GROUP
#define VIGIL_QUEUE_GROUP ""
#endif

// Lock files inside the folder.
#define MSG_FORMAT_LOCK_NAME "format.lock"
#define MSG_TIME_SAVE_LOCK_NAME "time-save.lock"

// The gid of VIGIL_QUEUE_GROUP; false when the build names none or the
// system does not know it.
bool MSG_QueueGroup(gid_t *gid);
// Whether uid is root or a member of VIGIL_QUEUE_GROUP (its primary group
// or a listed member).
bool MSG_TrustedUser(uid_t uid);

// vigild at start: makes the folder (or takes the one there) with owner
// root, the queue group and mode 0750, or 0770 with a group, and its lock
// files. Returns 0, or -1 with errno.
int MSG_MakeRuntimeDir();

// The file in the folder that names the vigild serving the command
// channel: its pid and a newline, written once the queues are open and
// vigild is their receiver. The init script waits for it.
#define MSG_CHANNEL_FILE_NAME "channel"

// vigild, once its channel is up: writes the channel file (whole, under
// another name first). Returns 0, or -1 with errno.
int MSG_PublishChannel();

// Replaces the file `name` of the folder with len bytes of text, mode
// 0644: written under "name.new" first, then renamed over, so a reader
// sees the old file or the new one whole. Returns 0, or -1 with errno.
int MSG_WriteRuntimeFile(const char *name, const char *text, size_t len);

// Opens the lock file `name` of the folder for flock, creating it there
// when it is missing. The folder must be a real folder of root's that only
// root and the group can write; the file is never reached through a link
// and must be a plain file. As root, a missing folder is made first (a
// script may save the time before vigild ever ran). Returns the
// descriptor, or -1 with errno ENOLCK.
int MSG_OpenRuntimeLock(const char *name);
