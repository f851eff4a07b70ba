/*
 * C linkage for the declarations the module's headers share between its C++
 * sources: TESKPX_BEGIN_C / TESKPX_END_C around a block, TESKPX_EXTERN_C before
 * one declaration. Empty when a header is read by a C compiler.
 */
#ifndef TESKPX_INCLUDE_TESKPXLINKAGE_H
#define TESKPX_INCLUDE_TESKPXLINKAGE_H

#ifndef TESKPX_EXTERN_C
#ifdef __cplusplus
#define TESKPX_EXTERN_C extern "C"
#define TESKPX_BEGIN_C extern "C" {
#define TESKPX_END_C }
#else
#define TESKPX_EXTERN_C
#define TESKPX_BEGIN_C
#define TESKPX_END_C
#endif
#endif

#endif /* TESKPX_INCLUDE_TESKPXLINKAGE_H */
