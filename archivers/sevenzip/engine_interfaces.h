// The COM interfaces through which 7z.dll opens, lists and tests archives, declared for our use.
// Only the methods that we call or implement are named; the rest keep their place in the table.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sevenarc {

// 7-Zip's identifiers differ only in two bytes: the group and the member of the group.
#define SEVENARC_ENGINE_INTERFACE(name, group, member) \
    __CRT_UUID_DECL(name, 0x23170F69, 0x40C1, 0x278A, 0, 0, 0, group, 0, member, 0, 0)

struct ISequentialInStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) = 0;
};

struct IStreamGetSize : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) = 0;
};

struct IProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
};

// How the engine asks for an item's data, and reports what it found.
enum ExtractMode : INT32 { kExtract = 0, kTest = 1, kSkip = 2 };
enum OperationResult : INT32 { kOperationOk = 0 };

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** stream,
                                                INT32 mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
};

// Asked for the other parts of an archive that spans several files.
struct IArchiveOpenVolumeCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperty(PROPID property, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStream(const wchar_t* name, IInStream** stream) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
};

struct IInArchive : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UINT64* maxCheckStart,
                                           IArchiveOpenCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID property,
                                                  PROPVARIANT* value) = 0;
    // All items when `indices` is null and `count` is -1.
    virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                              IArchiveExtractCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID property, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* property,
                                                      VARTYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 index, BSTR* name,
                                                             PROPID* property, VARTYPE* type) = 0;
};

// Gives an item's data as a stream of its own: the whole of a split archive, for one.
struct IInArchiveGetStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialInStream** stream) = 0;
};

// Properties of an item, and of the archive as a whole.
enum ItemProperty : PROPID {
    kPath = 3,
    kIsFolder = 6,
    kSize = 7,
    kPackedSize = 8,
    kAttributes = 9,
    kModified = 12,
    kEncrypted = 15,
    kCrc = 19,
    kMethod = 22,
    kPosixAttributes = 53,
    kErrorFlags = 71,
};

// Properties of a format handler, by index of the format.
enum HandlerProperty : PROPID { kHandlerName = 0, kHandlerClass = 1 };

// The DLL's exports.
using CreateObjectFunction = HRESULT WINAPI(const GUID* handler, const GUID* iid, void** out);
using GetNumberOfFormatsFunction = HRESULT WINAPI(UINT32* count);
using GetHandlerPropertyFunction = HRESULT WINAPI(UINT32 format, PROPID property,
                                                  PROPVARIANT* value);

}  // namespace sevenarc

SEVENARC_ENGINE_INTERFACE(sevenarc::ISequentialInStream, 3, 1)
SEVENARC_ENGINE_INTERFACE(sevenarc::ISequentialOutStream, 3, 2)
SEVENARC_ENGINE_INTERFACE(sevenarc::IInStream, 3, 3)
SEVENARC_ENGINE_INTERFACE(sevenarc::IStreamGetSize, 3, 6)
SEVENARC_ENGINE_INTERFACE(sevenarc::IProgress, 0, 5)
SEVENARC_ENGINE_INTERFACE(sevenarc::ICryptoGetTextPassword, 5, 0x10)
SEVENARC_ENGINE_INTERFACE(sevenarc::IArchiveOpenCallback, 6, 0x10)
SEVENARC_ENGINE_INTERFACE(sevenarc::IArchiveExtractCallback, 6, 0x20)
SEVENARC_ENGINE_INTERFACE(sevenarc::IArchiveOpenVolumeCallback, 6, 0x30)
SEVENARC_ENGINE_INTERFACE(sevenarc::IInArchiveGetStream, 6, 0x40)
SEVENARC_ENGINE_INTERFACE(sevenarc::IInArchive, 6, 0x60)
