/*
 * SynchMgr: remove locks, device and single-lock forms, and removal requests.
 */
#include "SynchMgr.h"

#include "SynchInternal.h"
#include "SynchUtil.h"
#include "TraceNames.h"

/* Defined here, beside its one reader, so that every component linking the remove
   locks has it; the module sets it from its host table at start-up. */
tGlobal* g_pGbl = NULL;

namespace {

/* The range of entries a DeviceUMD value selects: [*pulFirst, *pulEnd). */
BOOL SelectRange(ULONG DeviceUMD, ULONG* pulFirst, ULONG* pulEnd) {
    // The end is exclusive: DeviceUMD 5 gives [5, 6). ALL_UMDS covers the UMD entries but not
    // VD_DEVICE_LOCK, which takes a call of its own.
    if (DeviceUMD == ALL_UMDS) {
        *pulFirst = 0;
        *pulEnd = UMD_MAX_INDEX;
        return TRUE;
    }
    if (DeviceUMD <= VD_DEVICE_LOCK) {
        *pulFirst = DeviceUMD;
        *pulEnd = DeviceUMD + 1;
        return TRUE;
    }
    return FALSE;
}

inline LONG ReadCount(LONG volatile* plValue) {
    return SynchReadLong(plValue);
}

}  // namespace

// Pins all selected entries or none. After TRUE the caller owes a ReleaseRemoveLock with the same
// DeviceUMD; after FALSE no pin is left behind.
BOOL AcquireRemoveLock(ULONG DeviceUMD, ULONG ulLockId, tDevice* pDevice) {
    if (pDevice == NULL) {
        SYNCH_ERROR("pDevice is NULL - DeviceUMD:%d - ulLockId:%s.", (int)DeviceUMD, GetLockIdName(ulLockId));
        return FALSE;
    }
    /* The device manager changes the mask while others pin the record: read it whole. */
    if (DeviceUMD >= 1 && DeviceUMD < UMD_MAX_INDEX &&
        ((ULONG)ReadCount((LONG volatile *)&pDevice->DeviceUMDFlag) & (1u << DeviceUMD)) == 0) {
        SYNCH_ASSERT_TEXT(pDevice->pUMDinfo[DeviceUMD] == NULL, "pDevice->pUMDinfo[ DeviceUMD ] == NULL");
        SYNCH_INFO("Device 0x%08llX %s was not created by UMD:%s.", (unsigned long long)pDevice->DUID,
                   pDevice->szDeviceName, GetUmdName(DeviceUMD));
        return FALSE;
    }
    ULONG ulFirst = 0;
    ULONG ulEnd = 0;
    if (!SelectRange(DeviceUMD, &ulFirst, &ulEnd)) {
        /* No such entry: indexing with it would reach past the record's locks. */
        SYNCH_ASSERT_TEXT(FALSE, "DeviceUMD <= ALL_UMDS");
        return FALSE;
    }
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "AquireRemoveLock - Locking UMDs %d to %d.\n", (int)ulFirst, (int)ulEnd);
    ULONG i;
    for (i = ulFirst; i < ulEnd; i++) {
        LONG lLock = InterlockedIncrement(&pDevice->RemoveLock[i].lLock);
        SYNCH_ASSERT_TEXT(lLock > 0, "pDevice->RemoveLock[ i ].lLock > 0");
        /* The count goes up first, so a remover that has announced itself never
           misses this holder; it is taken back when a removal is pending. */
        if (ReadCount(&pDevice->RemoveLock[i].lRemoval) > 0) {
            break;
        }
    }
    if (i == ulEnd) {
        return TRUE;
    }
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "AcquireRemoveLock - REMOVAL is pending for UMD %d.\n", (int)i);
    // Entry i was raised before its removal count was read, so it is undone too. With ulFirst 0
    // and i 2 the loop lowers entries 2, 1, 0; comparing before the decrement lets the unsigned
    // index stop there.
    for (ULONG j = i + 1; j-- > ulFirst;) {
        InterlockedDecrement(&pDevice->RemoveLock[j].lLock);
    }
    return FALSE;
}

// Looks neither at the mask nor at pending removals, so a holder can still let go after either has
// changed. A waiting remover depends on that.
BOOL ReleaseRemoveLock(ULONG DeviceUMD, ULONG ulLockId, tDevice* pDevice) {
    if (pDevice == NULL) {
        SYNCH_PRINT(TRACE_LEVEL_SYNCH, "ReleaseRemoveLock - pDevice is NULL - DeviceUMD:%d - ulLockId:%s.\n",
                    (int)DeviceUMD, GetLockIdName(ulLockId));
        SYNCH_ASSERT(FALSE);
        return FALSE;
    }
    ULONG ulFirst = 0;
    ULONG ulEnd = 0;
    if (!SelectRange(DeviceUMD, &ulFirst, &ulEnd)) {
        SYNCH_ASSERT_TEXT(FALSE, "DeviceUMD <= ALL_UMDS");
        return FALSE;
    }
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "ReleaseRemoveLock - UN-locking UMDs %d to %d.\n", (int)ulFirst,
                (int)ulEnd);
    for (ULONG i = ulFirst; i < ulEnd; i++) {
        LONG lLock = InterlockedDecrement(&pDevice->RemoveLock[i].lLock);
        SYNCH_ASSERT_TEXT(lLock >= 0, "pDevice->RemoveLock[ i ].lLock >= 0");
    }
    return TRUE;
}

// Announces a removal on one entry, then waits for its holders. Only the first requester gets
// TRUE. A later one gets FALSE without waiting, so FALSE does not tell that the holders are gone.
BOOL RequestRemoval(ULONG DeviceUMD, tDevice* pDevice, BOOL bReleaseRemoveLock, ULONG ulLockId) {
    SYNCH_PRINT(TRACE_LEVEL_REMOVAL, "RequestRemoval - Entry.\n");
    SYNCH_ASSERT(pDevice);
    /* One entry only: ALL_UMDS has no single removal count. */
    SYNCH_ASSERT(DeviceUMD <= VD_DEVICE_LOCK);
    if (pDevice == NULL || DeviceUMD > VD_DEVICE_LOCK) {
        return FALSE;
    }
    BOOL bInRegion = FALSE;
    HANDLE hDeviceListMutex = NULL;
    // The whole-device entry may go only when no UMD bit is left. The mutex spans the mask test
    // and the raising of lRemoval, so no other holder of it can set a bit between the two.
    if (DeviceUMD == VD_DEVICE_LOCK) {
        hDeviceListMutex = g_pGbl != NULL ? g_pGbl->hDeviceListMutex : NULL;
        bInRegion = CriticalRegionEnter(hDeviceListMutex, NULL);
        if (!bInRegion) {
            SYNCH_ERROR("couldn't acquire mutex pDevice->hDeviceListMutex");
        }
        if (pDevice->DeviceUMDFlag != 0) {
            SYNCH_INFO(
                "there is still a UMD created, or a new UMD just attached to this device and revived it");
            if (bInRegion) {
                CriticalRegionLeave(hDeviceListMutex);
            }
            if (bReleaseRemoveLock) {
                SYNCH_ASSERT(bReleaseRemoveLock == FALSE);
            }
            return FALSE;
        }
    }
    LONG lRemoval = InterlockedIncrement(&pDevice->RemoveLock[DeviceUMD].lRemoval);
    if (bInRegion) {
        CriticalRegionLeave(hDeviceListMutex);
    }
    // The caller's pin goes after the announcement, so there is no gap with neither in force, and
    // before the wait, which needs a count of 0 and would otherwise wait for the caller itself.
    if (bReleaseRemoveLock) {
        if (DeviceUMD == VD_DEVICE_LOCK) {
            SYNCH_ASSERT(DeviceUMD != VD_DEVICE_LOCK);
        }
        ReleaseRemoveLock(DeviceUMD, ulLockId, pDevice);
    }
    if (lRemoval > 1) {
        SYNCH_INFO("Device is already being removed by someone else");
        return FALSE;
    }
    ULONG ulTimeOut = 0;
    // Polls at most REMOVAL_TIMEOUT times. An acquirer arriving now raises the count briefly
    // before taking it back, so a poll can see a passing value.
    while (ReadCount(&pDevice->RemoveLock[DeviceUMD].lLock) != 0 && ulTimeOut < REMOVAL_TIMEOUT) {
        Sleep(REMOVAL_WAIT_MS);
        ulTimeOut++;
    }
    if (ulTimeOut >= REMOVAL_TIMEOUT) {
        SYNCH_ASSERT(ulTimeOut < REMOVAL_TIMEOUT);
    }
    SYNCH_PRINT(TRACE_LEVEL_REMOVAL, "RequestRemoval - Exit TRUE.\n");
    return TRUE;
}

// Carries on after a FALSE, so that each slot is still announced. The waits add up, and a pin the
// caller holds on one of these slots would hold up that slot's wait, as none is released here.
BOOL RequestRemovalAllUMDs(tDevice* pDevice) {
    BOOL bAllFirst = TRUE;
    for (ULONG DeviceUMD = 0; DeviceUMD < UMD_MAX_INDEX; DeviceUMD++) {
        if (!RequestRemoval(DeviceUMD, pDevice, FALSE, LOCK_RequestRemovalAllUMDs)) {
            bAllFirst = FALSE;
        }
    }
    return bAllFirst;
}

// For ALL_UMDS one pending entry is enough. The answer is a snapshot; a removal may be announced
// right after it, so it does not replace AcquireRemoveLock.
BOOL IsRemovalPending(ULONG DeviceUMD, tDevice* pDevice) {
    if (pDevice == NULL) {
        SYNCH_ASSERT(FALSE);
        SYNCH_PRINT(TRACE_LEVEL_SYNCH, "IsRemovalPending - pDevice is NULL.\n");
        return FALSE;
    }
    ULONG ulFirst = 0;
    ULONG ulEnd = 0;
    if (!SelectRange(DeviceUMD, &ulFirst, &ulEnd)) {
        SYNCH_ASSERT_TEXT(FALSE, "DeviceUMD <= ALL_UMDS");
        return FALSE;
    }
    for (ULONG i = ulFirst; i < ulEnd; i++) {
        if (ReadCount(&pDevice->RemoveLock[i].lRemoval) > 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// For ALL_UMDS every entry must be pinned. TRUE means that somebody holds a pin, not that the
// caller does.
BOOL IsRemoveLockOwned(ULONG DeviceUMD, tDevice* pDevice) {
    if (pDevice == NULL) {
        SYNCH_PRINT(TRACE_LEVEL_SYNCH, "IsRemoveLockOwned - pDevice is NULL.\n");
        SYNCH_ASSERT(FALSE);
        return FALSE;
    }
    ULONG ulFirst = 0;
    ULONG ulEnd = 0;
    if (!SelectRange(DeviceUMD, &ulFirst, &ulEnd)) {
        SYNCH_ASSERT_TEXT(FALSE, "DeviceUMD <= ALL_UMDS");
        return FALSE;
    }
    for (ULONG i = ulFirst; i < ulEnd; i++) {
        if (ReadCount(&pDevice->RemoveLock[i].lLock) == 0) {
            return FALSE;
        }
    }
    return TRUE;
}

// Raises lLock and then reads lRemoval, while a remover raises lRemoval and then reads lLock. In
// these orders at least one side sees the other; reading first could let a pin slip past the
// remover.
BOOL AcquireRemoveLock(tRemoveLock* pLock) {
    SYNCH_ASSERT(pLock);
    if (pLock == NULL) {
        return FALSE;
    }
    LONG lLock = InterlockedIncrement(&pLock->lLock);
    if (lLock < 1) {
        SYNCH_ERROR("Remove Lock count (%d).", (int)lLock);
    }
    if (ReadCount(&pLock->lRemoval) < 1) {
        return TRUE;
    }
    InterlockedDecrement(&pLock->lLock);
    return FALSE;
}

void ReleaseRemoveLock(tRemoveLock* pLock) {
    SYNCH_ASSERT(pLock);
    if (pLock == NULL) {
        return;
    }
    LONG lLock = InterlockedDecrement(&pLock->lLock);
    if (lLock < 0) {
        SYNCH_ERROR("Remove Lock count (%d).", (int)lLock);
    }
}

// The caller must already hold a pin, and keeps it. Only the call that brings lRemoval to 1
// returns TRUE.
BOOL SignalRemoval(tRemoveLock* pLock) {
    SYNCH_ASSERT(pLock);
    if (pLock == NULL) {
        return FALSE;
    }
    SYNCH_ASSERT_TEXT(ReadCount(&pLock->lLock) > 0, "pLock->lLock > 0");
    LONG lRemoval = InterlockedIncrement(&pLock->lRemoval);
    if (lRemoval < 2) {
        return TRUE;
    }
    SYNCH_WARNING("Removal already requested.");
    return FALSE;
}

void WaitForLocks(tRemoveLock* pLock) {
    SYNCH_ASSERT(pLock);
    if (pLock == NULL) {
        return;
    }
    SYNCH_ASSERT_TEXT(ReadCount(&pLock->lLock) > 0, "pLock->lLock > 0");
    ULONG ulTimeOut = 0;
    // Waits for 1, not 0: the count that remains is the caller's own pin. RequestRemoval, by
    // contrast, waits for 0.
    while (ReadCount(&pLock->lLock) != 1 && ulTimeOut < REMOVAL_TIMEOUT) {
        ulTimeOut++;
        SYNCH_INFO("Lock is held. Waiting for %d ms... (%d/%d)", REMOVAL_WAIT_MS, (int)ulTimeOut,
                   REMOVAL_TIMEOUT);
        Sleep(REMOVAL_WAIT_MS);
    }
    if (ulTimeOut >= REMOVAL_TIMEOUT) {
        SYNCH_ASSERT(ulTimeOut < REMOVAL_TIMEOUT);
    }
}

// FALSE means that another caller signalled first or that pLock is NULL, and nothing is waited
// for. In both outcomes the caller's pin is still its own to release.
BOOL SignalRemovalAndWait(tRemoveLock* pLock) {
    if (!SignalRemoval(pLock)) {
        return FALSE;
    }
    WaitForLocks(pLock);
    return TRUE;
}
