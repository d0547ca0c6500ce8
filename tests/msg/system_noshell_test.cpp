// SPDX-License-Identifier: MIT
// MSG_System on a device without "/bin/sh" (sandbox --no-bin-sh).
#include <unistd.h>

#include <gtest/gtest.h>

#include "vigil/system.h"

TEST(MsgSystemNoShell, MissingShellGivesExitCode127) {
    ASSERT_NE(access("/bin/sh", F_OK), 0) << "this test needs a device without /bin/sh";
    EXPECT_EQ(MSG_System("true"), 127 << 8);
}
