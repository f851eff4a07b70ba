// Entries 45 to 49 of the host table: the simulated machine's configuration manager.
#include <cfgmgr32.h>

#include "HostState.h"

namespace teskpx::host {

void FillConfigManagerEntries(tDevMgrApi& api) {
    api.CM_Get_Parent = CM_Get_Parent;
    api.CM_Get_Child = CM_Get_Child;
    api.CM_Get_Sibling = CM_Get_Sibling;
    api.CM_Locate_DevNodeA = CM_Locate_DevNodeA;
    api.CMP_WaitNoPendingInstallEvents = CMP_WaitNoPendingInstallEvents;
}

}  // namespace teskpx::host
