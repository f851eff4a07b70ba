/*
 * GUID helpers of the Win32 subset: DEFINE_GUID, IsEqualGUID and, in C++, GUID
 * comparison operators. DEFINE_GUID declares the GUID; after <initguid.h> it defines
 * it (as a weak symbol, so several translation units may define the same GUID).
 */
#ifndef TESKPX_GUIDDEF_H
#define TESKPX_GUIDDEF_H

#include "win32/types.h"

/* As REFGUID: GUID references in C++, pointers in C. */
#ifdef __cplusplus
inline int IsEqualGUID(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
#else
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#endif
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

#endif /* TESKPX_GUIDDEF_H */

/* Outside the include guard on purpose: <initguid.h> switches DEFINE_GUID to definitions. */
#undef DEFINE_GUID
#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    TESKPX_EXTERN_C const GUID __attribute__((weak)) name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) TESKPX_EXTERN_C const GUID name
#endif
