/* Everything the module shares with the device manager, in one include. */
#ifndef TESKPX_INCLUDE_TESKPXSHARED_H
#define TESKPX_INCLUDE_TESKPXSHARED_H

#include "UmdTypes.h"
#include "VdStatus.h"
#include "VdRequestCodes.h"
#include "VdEvents.h"
#include "PosList.h"
#include "LockIds.h"
#include "WorkList.h"
#include "ModelIdent.h"
#include "VdRequestRecords.h"
#include "DeviceRecords.h"
#include "DevMgrApi.h"
#include "PointixMain.h"
#include "PointixExports.h"

#endif /* TESKPX_INCLUDE_TESKPXSHARED_H */
