// Debug-viewer client: entry points without effect until the viewer client lands.
#include "EsClient.h"

BOOL EsInitializeClient(void) { return FALSE; }

BOOL EsIsPresent(void) { return FALSE; }

BOOL EsInitializeServer(void) { return FALSE; }

BOOL EsWriteLine(DWORD dwLevel, LPCSTR pszLine)
{
    UNREFERENCED_PARAMETER(dwLevel);
    UNREFERENCED_PARAMETER(pszLine);
    return FALSE;
}

BOOL EsCreateEvent(LPCSTR pszAreaName)
{
    UNREFERENCED_PARAMETER(pszAreaName);
    return FALSE;
}

BOOL EsOpenSharedMemory(LPCSTR pszAreaName)
{
    UNREFERENCED_PARAMETER(pszAreaName);
    return FALSE;
}

BOOL EsClientSavePid(void) { return TRUE; }

BOOL EsLaunchViewer(LPCSTR pszAreaName)
{
    UNREFERENCED_PARAMETER(pszAreaName);
    return FALSE;
}

BOOL EsShutdownServer(void) { return FALSE; }

BOOL EsGetStatistics(PDWORD pdwDisabled, PDWORD pdwViewerStatistic, PDWORD pdwDropped)
{
    UNREFERENCED_PARAMETER(pdwDisabled);
    UNREFERENCED_PARAMETER(pdwViewerStatistic);
    UNREFERENCED_PARAMETER(pdwDropped);
    return FALSE;
}

void EsCloseEvent(void) {}
