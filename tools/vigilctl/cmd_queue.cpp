#include "vigilctl.h"
int CTL_Heartbeat(int, char **) { return CTL_Fail(1, "heartbeat is not built yet", "update vigilctl"); }
int CTL_Reboot(int, char **) { return CTL_Fail(1, "reboot is not built yet", "update vigilctl"); }
int CTL_Format(int, char **) { return CTL_Fail(1, "format is not built yet", "update vigilctl"); }
