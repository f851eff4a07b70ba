/*
 * SynchMgr: remove locks. Counted pins on shared records, changed only by atomic
 * increments and decrements so that they work across processes without a kernel
 * object per record. A remover announces itself first, which makes new acquires
 * fail, and then waits until the holders are gone.
 */
#ifndef TESKPX_COMMON_SYNCHMGR_H
#define TESKPX_COMMON_SYNCHMGR_H

#include <windows.h>

#include "DeviceRecords.h"
#include "LockIds.h"

/* The device manager's global block; its hDeviceListMutex guards a removal request
   for VD_DEVICE_LOCK. Set by whoever has the block (the module at start-up). */
extern tGlobal* g_pGbl;

/* Device forms. DeviceUMD 0 to 13 selects that entry, ALL_UMDS the entries 0 to 12. */
BOOL AcquireRemoveLock(ULONG DeviceUMD, ULONG ulLockId, tDevice* pDevice);
BOOL ReleaseRemoveLock(ULONG DeviceUMD, ULONG ulLockId, tDevice* pDevice);
BOOL RequestRemoval(ULONG DeviceUMD, tDevice* pDevice, BOOL bReleaseRemoveLock, ULONG ulLockId);
BOOL IsRemovalPending(ULONG DeviceUMD, tDevice* pDevice);
BOOL IsRemoveLockOwned(ULONG DeviceUMD, tDevice* pDevice);
/* Requests removal for every UMD slot 0 to 12 in turn (lock id 113); TRUE when this
   caller was the first for every slot. */
BOOL RequestRemovalAllUMDs(tDevice* pDevice);

/* Single-lock forms, on one RemoveLock entry embedded in a record. */
BOOL AcquireRemoveLock(tRemoveLock* pLock);
void ReleaseRemoveLock(tRemoveLock* pLock);
BOOL SignalRemoval(tRemoveLock* pLock);
void WaitForLocks(tRemoveLock* pLock);
BOOL SignalRemovalAndWait(tRemoveLock* pLock);

#endif /* TESKPX_COMMON_SYNCHMGR_H */
