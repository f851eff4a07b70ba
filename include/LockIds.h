/*
 * Remove locks and the lock ids that name their call sites.
 *
 * A remove lock is a pair of counters inside a shared record, changed only by
 * atomic increments and decrements: holders, and removal requests.
 */
#ifndef TESKPX_INCLUDE_LOCKIDS_H
#define TESKPX_INCLUDE_LOCKIDS_H

#include <windows.h>

/* UMD slots (shared with the device manager's records). */
#ifndef UMD_DEVICE_MGR
#define UMD_DEVICE_MGR 0
#endif
#ifndef UMD_POINTIX
#define UMD_POINTIX 1
#endif
#ifndef UMD_MAX_INDEX
#define UMD_MAX_INDEX 13
#endif

/* RemoveLock entries of a device record: one per UMD slot, then the record's own. */
#define VD_DEVICE_LOCK 13 /* lock of the device record as a whole */
#define VD_REMOVE_LOCK_COUNT (VD_DEVICE_LOCK + 1)
#define ALL_UMDS 14 /* selects the entries 0 to 12 */

/* A removal waits for the holders at most this many times 100 ms. */
#define REMOVAL_TIMEOUT 300
#define REMOVAL_WAIT_MS 100

/* Remove lock entry (8 bytes). */
typedef struct _tRemoveLock {
    LONG lLock;    /* number of holders */
    LONG lRemoval; /* removal requests; > 0 means removal pending */
} tRemoveLock, *PREMOVELOCK;

#ifdef __cplusplus
static_assert(sizeof(tRemoveLock) == 8, "RemoveLock entry layout");
static_assert(offsetof(tRemoveLock, lLock) == 0 && offsetof(tRemoveLock, lRemoval) == 4, "RemoveLock fields");
#endif

/* Lock ids of this module's call sites (all taken with DeviceUMD = UMD_POINTIX). */
#define LOCK_PointixMouseExtraButtonsCallback 20
#define LOCK_PointixReceiverStatusChangeCallback 21
#define LOCK_PointixDeviceInit 22
#define LOCK_PointixScanDeviceReceiver 23
#define LOCK_PointixScanDeviceMouse 24
#define LOCK_PointixDisplayCreate 25
#define LOCK_PointixDispatchEvent 26
#define LOCK_PointixDisconnect 27
#define LOCK_PointixOnDeviceChange 29
#define LOCK_PointixReceiverStatusChangeCallbackDevice 30

/* Lock id of the all-slot removal request. */
#define LOCK_RequestRemovalAllUMDs 113

#endif /* TESKPX_INCLUDE_LOCKIDS_H */
