#include "vigilctl.h"
int CTL_Log(int, char **) { return CTL_Fail(1, "log is not built yet", "update vigilctl"); }
