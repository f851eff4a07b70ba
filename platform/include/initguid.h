/* Makes every following DEFINE_GUID a definition instead of a declaration. */
#ifndef INITGUID
#define INITGUID
#endif
#include "guiddef.h"
