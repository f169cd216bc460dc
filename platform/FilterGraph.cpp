// Placeholder until the graph engine lands.
#include "platform/DirectShow.h"

#include <gst/gst.h>

void CoInitialize() { gst_init(nullptr, nullptr); }
void CoUninitialize() {}
// Nulls the out pointer before failing, so a caller that tests the pointer finds no object; ppv
// itself must not be null.
HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, void** ppv)
{
    *ppv = nullptr;
    return E_NOTIMPL;
}
HRESULT StgIsStorageFile(const char16_t*) { return E_NOTIMPL; }
HRESULT StgOpenStorage(const char16_t*, IStorage*, DWORD, void*, DWORD, IStorage** ppstg)
{
    *ppstg = nullptr;
    return E_NOTIMPL;
}
