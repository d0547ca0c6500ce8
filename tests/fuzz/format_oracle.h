// SPDX-License-Identifier: MIT
// What a format request must lead to, written from the rules rather than
// from the code: which path is taken from the record, whether the path is
// accepted, and the one reply. Checked against what the stand-ins of
// channel_fakes.h recorded.
#pragma once

#include <string>

#include "vigil/msg.h"

namespace fuzzfake {

// The record's data up to its first NUL, at most 31 characters.
std::string DevicePathOf(const char (&data)[MSG_DATA_LEN]);

// Not empty, starts with '/', only ASCII letters, digits and "/_-.".
bool IsAcceptedDevicePath(const std::string &path);

// One format request was handled: exactly one well-formed reply, a refused
// path (bad characters, or not a block device) never reached the runner nor
// unmounted the card and logged its one reason, an accepted one ran exactly
// one mkdosfs line on the card the check held and let it go after, and
// "ok" came only from a clean exit of that line.
void CheckFormatOutcome(const char (&data)[MSG_DATA_LEN]);

// Nothing was run and nothing was sent.
void CheckNoCommandNoReply();

}  // namespace fuzzfake
