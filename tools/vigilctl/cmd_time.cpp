#include "vigilctl.h"
int CTL_Time(int, char **) { return CTL_Fail(1, "time is not built yet", "update vigilctl"); }
