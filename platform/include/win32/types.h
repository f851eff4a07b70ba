/*
 * Basic types, calling-convention markers and common macros of the Win32 subset.
 * Widths follow 64-bit Windows (LLP64): DWORD, ULONG, LONG, UINT and BOOL are
 * 32 bits, WCHAR is 16 bits, handles and the *_PTR types are pointer-sized.
 */
#ifndef TESKPX_WIN32_TYPES_H
#define TESKPX_WIN32_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <string.h>

#ifdef __cplusplus
/* C++ translation units get C linkage from these three macros while C ones see them vanish, so one
   header serves both and the symbol names stay unmangled. */
#define TESKPX_EXTERN_C extern "C"
#define TESKPX_BEGIN_C extern "C" {
#define TESKPX_END_C }
#else
#define TESKPX_EXTERN_C
#define TESKPX_BEGIN_C
#define TESKPX_END_C
#endif

/* Calling conventions have no meaning on x86-64 POSIX; they stay in the sources. */
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define CDECL
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl

/* __declspec(dllexport) marks the module's exports; they are built with hidden default visibility. */
#define __declspec(x) TESKPX_DECLSPEC_##x
/* The ## operator pastes the specifier onto the prefix, so __declspec(dllexport) becomes this
   macro. A specifier without a matching entry here leaves an unknown identifier and the build
   stops at it. */
#define TESKPX_DECLSPEC_dllexport __attribute__((visibility("default")))
#define TESKPX_DECLSPEC_dllimport
#define TESKPX_DECLSPEC_noinline __attribute__((noinline))
#define TESKPX_DECLSPEC_noreturn __attribute__((noreturn))
#define TESKPX_DECLSPEC_thread __thread
/* Takes its argument after the paste: __declspec(align(16)) first becomes
   TESKPX_DECLSPEC_align(16), which the rescan turns into aligned(16). */
#define TESKPX_DECLSPEC_align(n) __attribute__((aligned(n)))

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID void
#define FAR
#define NEAR

/* A 32-bit integer, not C++ bool: any nonzero value counts as true, so test against zero rather
   than comparing with TRUE. BOOLEAN is one byte wide, so pointers to the two are not
   interchangeable. */
typedef int32_t BOOL;
typedef uint8_t BOOLEAN;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef uint32_t ULONG;
/* Built on int32_t because plain long is 64 bits on x86-64 POSIX. Format strings must follow suit:
   %ld does not match a LONG here. */
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t ULONG64;
typedef int64_t LONG64;
typedef uint32_t DWORD32;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef float FLOAT;
typedef double DOUBLE;
/* wchar_t is 32 bits on common POSIX systems, so L"" literals do not fit this type; u"" literals
   do. */
typedef char16_t WCHAR;

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef intptr_t SSIZE_T;

typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BOOL *PBOOL;
typedef BOOL *LPBOOL;
typedef BYTE *PBYTE;
typedef BYTE *LPBYTE;
typedef WORD *PWORD;
typedef WORD *LPWORD;
typedef DWORD *PDWORD;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef LONG *LPLONG;
typedef ULONG *PULONG;
typedef USHORT *PUSHORT;
typedef UCHAR *PUCHAR;
typedef UINT *PUINT;
typedef INT *PINT;
typedef INT *LPINT;
typedef SHORT *PSHORT;
typedef LONGLONG *PLONGLONG;
typedef ULONGLONG *PULONGLONG;
typedef DWORD64 *PDWORD64;
typedef ULONG_PTR *PULONG_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef SIZE_T *PSIZE_T;

typedef CHAR *PCHAR;
typedef CHAR *LPSTR;
typedef CHAR *PSTR;
typedef const CHAR *LPCSTR;
typedef const CHAR *PCSTR;
typedef WCHAR *PWCHAR;
typedef WCHAR *LPWSTR;
typedef WCHAR *PWSTR;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *PCWSTR;
/* The T names are fixed to the ANSI forms and do not switch on UNICODE. */
typedef CHAR TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
/* Pointers to distinct incomplete structs let the compiler reject, say, an HKEY passed as an HWND.
   HANDLE is plain void * and accepts any of them, and HMODULE is the same type as HINSTANCE. */
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__ *HWND;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HMENU__ *HMENU;
typedef struct HDC__ *HDC;
typedef PVOID HDEVNOTIFY;
typedef HDEVNOTIFY *PHDEVNOTIFY;
typedef WORD ATOM;
typedef LONG HRESULT;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

/* A placeholder signature; cast it to the function's real type before calling through it. */
typedef int (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#ifdef __cplusplus
/* nullptr does not convert to integer types, so C++ sources must pass 0, not NULL, for a DWORD or
   UINT argument. */
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
/* All bits set, hence different from NULL; a null check does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a) & 0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b) & 0xff))) << 8))
/* The high half is widened to DWORD before the shift, so a set bit 15 does not overflow a signed
   int. MAKELONG(0x5678, 0x1234) gives 0x12345678; a high half of 0x8000 or more gives a negative
   LONG. */
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a) & 0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
/* The cast to WORD drops everything above bit 31: HIWORD(0x12345678) is 0x1234. The result is
   unsigned, so a packed signed value needs a further cast to SHORT. */
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))

#define UNREFERENCED_PARAMETER(p) ((void)(p))
/* Works on true arrays only. Given a pointer it divides the pointer's size by the element's, e.g.
   8 / 4 = 2 for a DWORD *. */
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define ZeroMemory(d, n) memset((d), 0, (n))
/* Length comes before the fill value here, the reverse of memset. */
#define FillMemory(d, n, f) memset((d), (f), (n))
/* Source and destination must not overlap, as this is memcpy; use MoveMemory when they may. */
#define CopyMemory(d, s, n) memcpy((d), (s), (n))
#define MoveMemory(d, s, n) memmove((d), (s), (n))
#define RtlZeroMemory ZeroMemory
#define RtlCopyMemory CopyMemory

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
typedef GUID *LPGUID;
typedef const GUID *LPCGUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
/* C++ callers pass the GUID itself and C callers its address. */
#define REFGUID const GUID &
#else
#define REFGUID const GUID *
#endif

/* The halves overlay QuadPart with the low one first, which matches little-endian storage:
   QuadPart 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed and carries the sign
   of the whole. */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

/* Two DWORDs need only 4-byte alignment, so do not cast a pointer to this into a 64-bit integer
   pointer. Copy the halves into a ULARGE_INTEGER and read QuadPart. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

/* wDayOfWeek sits between month and day, which is easy to miss in a positional initializer. */
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Pin the LLP64 widths the module and its peers rely on. */
#ifdef __cplusplus
static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(LONG) == 4, "LLP64 32-bit integers");
static_assert(sizeof(BOOL) == 4 && sizeof(UINT) == 4, "LLP64 BOOL and UINT");
static_assert(sizeof(WCHAR) == 2, "WCHAR is UTF-16");
static_assert(sizeof(HANDLE) == 8 && sizeof(ULONG_PTR) == 8, "pointer-sized handles");
static_assert(sizeof(GUID) == 16, "GUID layout");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER layout");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");
#endif

#endif /* TESKPX_WIN32_TYPES_H */
