// The module globals the channel sources use, owned by the test instead of the library.
#include "channel_rig.h"

HANDLE g_hHeap = NULL;
tPointixMain *g_pPXMain = NULL;
tGlobal *g_pGbl = NULL;
tDevMgrMain *g_pMain = NULL;
