/*
 * kernel32 of the Win32 subset: handles, heap, last error, interlocked operations,
 * synchronisation objects and waits, threads, processes, time, files, file mappings,
 * modules, device I/O and the debugger output.
 */
#ifndef TESKPX_WIN32_KERNEL32_H
#define TESKPX_WIN32_KERNEL32_H

#include "win32/types.h"
#include "win32/errors.h"

/* Declares the base services of the system, many of them built around the HANDLE. Create and Open
   calls hand one out, the wait, read, write and control calls take it, and CloseHandle gives it
   back, while GetLastError tells the calling thread why a call failed. The interlocked operations
   are the exception: they are inline functions generated by macros, with their bodies here.
   Records that cross the interface keep their 64-bit layouts, and the C++ assertions stop the
   build if a checked one shifts. */
TESKPX_BEGIN_C

/* ---- Last error ---------------------------------------------------------- */
DWORD WINAPI GetLastError(void);
/* The code belongs to the calling thread, and a successful call need not clear it. Where a result
   can be both a value and an error mark, callers set 0 first and read the code straight after the
   call. */
void WINAPI SetLastError(DWORD dwErrCode);

/* ---- Handles ------------------------------------------------------------- */
BOOL WINAPI CloseHandle(HANDLE hObject);
/* In Win32 the source handle is closed even when the duplication fails, so the caller must not use
   or close it again. */
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

/* ---- Heap ---------------------------------------------------------------- */
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
/* On failure the result is null and the old block stays allocated. Storing the result straight
   into the only pointer to that block would leak it. */
LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

/* ---- Interlocked operations (sequentially consistent, as full barriers) --
 * As on 64-bit Windows, these are compiler intrinsics, not calls into the library:
 * each is one locked instruction where it is used. Increment and Decrement return the
 * new value, the others the value before. */
#define TESKPX_INTERLOCKED static inline __attribute__((always_inline))
/* Increment, Decrement and ExchangeAdd on values of TYPE, named with SUFFIX. */
#define TESKPX_INTERLOCKED_ARITHMETIC(TYPE, SUFFIX)                                                 \
    TESKPX_INTERLOCKED TYPE InterlockedIncrement##SUFFIX(TYPE volatile *Addend)                     \
    {                                                                                               \
        return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);                                     \
    }                                                                                               \
    TESKPX_INTERLOCKED TYPE InterlockedDecrement##SUFFIX(TYPE volatile *Addend)                     \
    {                                                                                               \
        return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);                                     \
    }                                                                                               \
    TESKPX_INTERLOCKED TYPE InterlockedExchangeAdd##SUFFIX(TYPE volatile *Addend, TYPE Value)       \
    {                                                                                               \
        return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);                                 \
    }
/* Exchange and CompareExchange on values of TYPE, named with SUFFIX. CompareExchange
 * returns the value seen, whether the exchange happened or not. */
#define TESKPX_INTERLOCKED_SWAPS(TYPE, SUFFIX)                                                      \
    TESKPX_INTERLOCKED TYPE InterlockedExchange##SUFFIX(TYPE volatile *Target, TYPE Value)          \
    {                                                                                               \
        return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);                                \
    }                                                                                               \
    TESKPX_INTERLOCKED TYPE InterlockedCompareExchange##SUFFIX(TYPE volatile *Destination,          \
                                                               TYPE Exchange, TYPE Comparand)       \
    {                                                                                               \
        __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0, __ATOMIC_SEQ_CST,         \
                                    __ATOMIC_SEQ_CST);                                              \
        return Comparand;                                                                           \
    }
/* The empty second argument pastes nothing onto the names, so LONG gets the plain ones and LONG64
   the ones ending in 64. On a counter of 1, Decrement returns 0, while ExchangeAdd with -1 returns
   1. In CompareExchange a failed compare makes the builtin store the value it saw in the local
   Comparand, and on success the two are already equal, so returning Comparand serves both cases: a
   target of 5 with Comparand 3 gives 5 and stays 5. */
TESKPX_INTERLOCKED_ARITHMETIC(LONG, )
TESKPX_INTERLOCKED_ARITHMETIC(LONG64, 64)
TESKPX_INTERLOCKED_SWAPS(LONG, )
TESKPX_INTERLOCKED_SWAPS(LONG64, 64)
TESKPX_INTERLOCKED_SWAPS(PVOID, Pointer)
TESKPX_INTERLOCKED LONG InterlockedAnd(LONG volatile *Destination, LONG Value)
{
    /* The result is the value before the change: with 0x7 stored and a Value of 0x5, it returns
       0x7 and leaves 0x5. */
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
TESKPX_INTERLOCKED LONG InterlockedOr(LONG volatile *Destination, LONG Value)
{
    /* As the old bits come back, a caller can tell whether it was the one to set a flag: 0x4 with
       Value 0x1 becomes 0x5 and returns 0x4, where the flag is still clear. */
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
#undef TESKPX_INTERLOCKED_ARITHMETIC
#undef TESKPX_INTERLOCKED_SWAPS
#undef TESKPX_INTERLOCKED

/* ---- Waits --------------------------------------------------------------- */
#define WAIT_OBJECT_0 0x00000000u
/* Means that the mutex's owner ended without releasing it. The waiter owns the mutex now and must
   release it, but the data it guards may be half changed. */
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
/* This limit keeps the result ranges apart: indexes 0 to 63 give 0x00 to 0x3F for a signalled
   object and 0x80 to 0xBF for an abandoned mutex, just below WAIT_IO_COMPLETION at 0xC0. */
#define MAXIMUM_WAIT_OBJECTS 64
#define STATUS_WAIT_0 ((DWORD)0x00000000)
#define STATUS_ABANDONED_WAIT_0 ((DWORD)0x00000080)
#define STATUS_TIMEOUT ((DWORD)0x00000102)
/* A thread or process that exits with 259 itself can't be told from a running one by its exit
   code; a wait on the handle with a timeout of 0 can tell. */
#define STILL_ACTIVE 259u

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
/* Without bWaitAll the result names the lowest signalled index, so a handle that is signalled
   nearly all the time belongs at the end of the array, or it hides those after it. */
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                      BOOL bAlertable);

/* ---- Mutexes and events -------------------------------------------------- */
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define MUTEX_MODIFY_STATE 0x00000001u
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x00000002u
#define CREATE_EVENT_MANUAL_RESET 0x00000001u
#define CREATE_EVENT_INITIAL_SET 0x00000002u
#define CREATE_MUTEX_INITIAL_OWNER 0x00000001u

/* If the name exists already, Win32 returns a handle to that mutex, sets ERROR_ALREADY_EXISTS and
   ignores bInitialOwner. The caller then has to wait for ownership like anyone else. */
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
/* Only the owning thread may release, and once for each wait that gave it the mutex: after two
   successful waits, one release still leaves it owned. */
BOOL WINAPI ReleaseMutex(HANDLE hMutex);
/* An auto-reset event lets one waiter through and clears itself; a manual-reset event stays set
   for all waiters until ResetEvent. */
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName);
HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
/* Releases only threads that are waiting at that moment. With none waiting the signal is lost,
   unlike with SetEvent. */
BOOL WINAPI PulseEvent(HANDLE hEvent);

/* Critical sections: in-process recursive locks. The record holds a pointer to the real lock. */
typedef struct _RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
/* Has to run before the first Enter, and DeleteCriticalSection after the last Leave. Between the
   two the record must stay where it is, as Win32 allows neither copying nor moving it. */
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
/* The lock counts its entries, so each successful Enter or TryEnter by a thread needs its own
   Leave before another thread can get in. */
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

/* ---- Threads ------------------------------------------------------------- */
typedef DWORD(WINAPI *PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
/* The thread does not run until ResumeThread, which gives the creator time to store the handle or
   id that the new thread will look for. */
#define CREATE_SUSPENDED 0x00000004u
#define THREAD_ALL_ACCESS 0x001FFFFFu
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_IDLE (-15)

/* Returns null on failure, not INVALID_HANDLE_VALUE. Closing the returned handle does not end the
   thread, and whatever lpParameter points to must live until the thread has finished with it. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
__attribute__((noreturn)) void WINAPI ExitThread(DWORD dwExitCode);
/* The thread gets no chance to clean up: a critical section it holds stays locked, and memory it
   owns is not freed. */
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI ResumeThread(HANDLE hThread);
/* Gives a pseudo handle that means whichever thread uses it. To let another thread wait on this
   one, make a real handle with DuplicateHandle. */
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetThreadId(HANDLE Thread);
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
BOOL WINAPI SwitchToThread(void);

/* Thread-local storage slots. */
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
DWORD WINAPI TlsAlloc(void);
BOOL WINAPI TlsFree(DWORD dwTlsIndex);
/* Null is both a legal stored value and the failure result. Win32 sets the last error to 0 on
   success, so GetLastError tells the two apart. */
LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

/* ---- Processes ----------------------------------------------------------- */
typedef struct _STARTUPINFOA {
    /* The caller sets this to sizeof(STARTUPINFOA), 104, and zeroes the fields it doesn't use. */
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    /* The two WORDs before it end at offset 68, so 4 bytes of padding put this pointer at 72 and
       hStdInput at 80, as the assertion below expects. */
    LPBYTE lpReserved2;
    /* The three standard handles count only with STARTF_USESTDHANDLES in dwFlags, and must be
       inheritable, with bInheritHandles set in CreateProcessA. */
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    /* Both handles belong to the caller after a successful CreateProcessA, and each needs its own
       CloseHandle, even if only the process is waited for. */
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;
#ifdef __cplusplus
static_assert(sizeof(STARTUPINFOA) == 104 && offsetof(STARTUPINFOA, hStdInput) == 80, "STARTUPINFOA layout");
static_assert(sizeof(PROCESS_INFORMATION) == 24 && offsetof(PROCESS_INFORMATION, dwThreadId) == 20,
              "PROCESS_INFORMATION layout");
#endif

#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NO_WINDOW 0x08000000u
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define PROCESS_ALL_ACCESS 0x001FFFFFu
#define PROCESS_QUERY_INFORMATION 0x00000400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x00001000u
#define PROCESS_TERMINATE 0x00000001u

/* With a null lpApplicationName the program is taken from the first word of lpCommandLine, so a
   path with spaces has to be quoted there. */
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
__attribute__((noreturn)) void WINAPI ExitProcess(UINT uExitCode);
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetProcessId(HANDLE Process);
/* Returns the length without the terminator when the value fits, and the size needed with it when
   it doesn't. For "abc" a buffer of 4 gives 3 and a buffer of 3 gives 4, so a result not below
   nSize means too small. */
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
LPSTR WINAPI GetCommandLineA(void);
void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo);

/* ---- Time ---------------------------------------------------------------- */
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
/* The count wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the
   elapsed time: 0x00000010 - 0xFFFFFFF0 = 0x20, or 32 ms, while comparing two counts directly
   breaks at the wrap. */
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency);

/* ---- Files --------------------------------------------------------------- */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    /* The two halves of the file position share their 8 bytes with Pointer. Position 0x100000010
       is stored as Offset 0x10 and OffsetHigh 1. */
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#ifdef __cplusplus
static_assert(sizeof(OVERLAPPED) == 32 && offsetof(OVERLAPPED, hEvent) == 24, "OVERLAPPED layout");
#endif

/* Failure gives INVALID_HANDLE_VALUE, not null as with CreateEventA or CreateFileMappingA, so each
   result needs its own test. */
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
/* At the end of a file a synchronous read succeeds with a count of 0, so a read loop has to end on
   the count and not only on FALSE. */
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
/* When the high half is used, 0xFFFFFFFF can be a valid low half of the new position, so only a
   nonzero GetLastError confirms a failure. SetFilePointerEx avoids this by returning a BOOL. */
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
/* Cuts or extends the file at the current file pointer, so the pointer has to be moved first. */
BOOL WINAPI SetEndOfFile(HANDLE hFile);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart);

/* ---- File mappings ------------------------------------------------------- */
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define SEC_COMMIT 0x08000000u

/* INVALID_HANDLE_VALUE as hFile asks for memory without a file behind it, and then the size can't
   be 0. The size is split in two: 0x140000000 bytes are passed as high 1 and low 0x40000000. An
   existing name yields the existing mapping, with its own size and ERROR_ALREADY_EXISTS. */
HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
/* The offset must be a multiple of the allocation granularity, and a byte count of 0 maps from
   there to the end of the mapping. */
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
/* Takes the base address that MapViewOfFile returned. A view keeps its mapping alive, so the
   mapping's handle may be closed before this. */
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

/* ---- Modules ------------------------------------------------------------- */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
/* Loads are counted, so each successful LoadLibraryA needs one call here. Pointers from
   GetProcAddress are dead once the last load is undone. */
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

/* ---- Device I/O ---------------------------------------------------------- */
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define METHOD_BUFFERED 0u
#define METHOD_IN_DIRECT 1u
#define METHOD_OUT_DIRECT 2u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 0x0001u
#define FILE_WRITE_ACCESS 0x0002u
/* The fields start at bits 16, 14, 2 and 0. CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED,
   FILE_ANY_ACCESS) is 0x220000 | 0x2000 = 0x222000. Nothing is masked, so Function must stay below
   0x1000 and Method below 4, or they run into the field above. */
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

/* Without an OVERLAPPED record, Win32 requires lpBytesReturned to be non-null, even for a request
   that returns no data. */
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped);

/* ---- Debugger ------------------------------------------------------------ */
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
BOOL WINAPI IsDebuggerPresent(void);
void WINAPI DebugBreak(void);

/* ---- Strings ------------------------------------------------------------- */
int WINAPI lstrlenA(LPCSTR lpString);
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
/* iMaxLength counts the terminator: with 4, "abcdef" is copied as "abc" and a final zero. */
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
int WINAPI lstrlenW(LPCWSTR lpString);
#define CP_ACP 0u
#define CP_UTF8 65001u
/* A length of -1 converts the terminator too and counts it: "abc" gives 4, while a length of 3
   gives 3 and writes no terminator. With cchWideChar 0 nothing is written and the result is the
   size needed. */
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
/* With CP_UTF8, Win32 requires both default-character arguments to be null, or the call fails. */
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

TESKPX_END_C

#endif /* TESKPX_WIN32_KERNEL32_H */
