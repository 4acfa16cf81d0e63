// CommTibRv: the component a host creates as "Velmora.CommTibRv".
//
// Its properties are plain stored values; its members are reached either
// through the _CommTibRv slots or late-bound through IDispatch, which is
// derived from the type description (CommTibRvTypes). Events go out through
// the one connection point for __CommTibRv, synchronously.
//
// Everything runs on the thread of the apartment that created the component,
// so no member takes a lock. No failure of the component's own work leaves
// as an HRESULT: it becomes a log line raised as Log (and ErrorOccurrence).
// Creation makes the log writer objLog; the last Release frees everything
// without running Terminate, raising nothing and logging nothing. A host may
// release from another thread; the last reference then goes on the
// apartment's thread, at its next pump (or at once when the apartment ended).
//
// No C++ exception leaves a member: an allocation that fails becomes
// E_OUTOFMEMORY (or, inside a log line, a line not raised).
#pragma once

#include "CommTibRvEvents.h"
#include "CommTibRvModule.h"
#include "CommTibRvTypes.h"
#include "velmora.h"

#include "com/ComRuntime.h"
#include "rv/Rendezvous.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>

class clsHandleLog;

namespace velmora {

class CommTibRv final : public _CommTibRv,
                        public IConnectionPointContainer
#ifdef _WIN32
    ,
                        public IProvideClassInfo
#endif
{
public:
    // The class factory's work: a new component answering `riid`.
    static HRESULT Create(REFIID riid, void** ppv);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // _CommTibRv
    HRESULT STDMETHODCALLTYPE get_LocalSubjectName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_LocalSubjectName(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_RemoteSubjectName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_RemoteSubjectName(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_IS_LOG(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_IS_LOG(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_IS_LOG_PATH(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_IS_LOG_PATH(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_State(enumTibRVState* pVal) override;
    HRESULT STDMETHODCALLTYPE put_State(enumTibRVState newVal) override;
    HRESULT STDMETHODCALLTYPE Init(BSTR pService, BSTR pNetwork, BSTR pDeamonPort, BSTR pLocalName,
                                   BSTR pRemoteName, VARIANT_BOOL* pResult) override;
    HRESULT STDMETHODCALLTYPE Terminate() override;
    HRESULT STDMETHODCALLTYPE MessageSend(BSTR sMessage, BSTR sRemoteSubjectName,
                                          VARIANT_BOOL* pResult) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

#ifdef _WIN32
    // IProvideClassInfo: the class from the type library, so that script hosts
    // find the event interface (the default source) to connect a sink to.
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
#endif

private:
    CommTibRv();
    ~CommTibRv();
    // A Release handed to the apartment (an ApartmentWork).
    static void ReleaseInApartment(void* component);

    // The transport (CommTibRvTransport.cpp) -----------------------------------
    // onMsg of rvListener: path 1 of the receive path.
    void rvListener_onMsg(rv::Listener& listener, rv::Message& message);
    // `count` messages found the receive queue full and were lost: one
    // "[RECV] [ERROR]" line per episode.
    void rvListener_onDropped(uint64_t count);
    // The bus client's report of its connection's trouble: one "[RECV]
    // [ERROR]" line per episode.
    void rvListener_onBusError(const rv::Error& error);
    void ReceiveMessage(rv::Listener& listener, rv::Message& message, int path);
    // The image as UTF-8 text; "" and a log line on failure.
    OleString DecodeUtf8(std::span<const uint8_t> bytes);
    // One log line: to objLog while IS_LOG is on, raised as Log, and as
    // ErrorOccurrence when it holds "[ERROR]".
    void WriteLogLine(const OleString& text, LONG depth);
    // The line `head` then `tail`, without joining them first (the lines of
    // every message sent and received); `head` ends on a whole character.
    void WriteLogLine(OleStringView head, OleStringView tail, LONG depth);
    // Stores the state, raises State, then logs the "[STAT] " line.
    void SetState(enumTibRVState value);
    // "<tag> [ERROR] Error <number> (<description>) in procedure <routine> ...",
    // for the failure in flight; its own number and text for a known kind.
    void WriteFailureLine(const OLECHAR* tag, const OLECHAR* routine);
    void WriteFailureLine(const OLECHAR* tag, HRESULT number, OleStringView description,
                          const OLECHAR* routine);

#ifdef _WIN32
    // The type information of _CommTibRv from this library's type library,
    // loaded on first use; not added to.
    HRESULT TypeInfo(ITypeInfo** info);
    // The type information of `id` from this library's type library; added to.
    static HRESULT LoadTypeInfo(REFGUID id, ITypeInfo** info);
#endif

    // First: let go of last, after the members and the host objects they hold.
    ModuleReference m_moduleLock;
    std::atomic<ULONG> m_cRef{1}; // a host may release from another thread
    com::Apartment* m_apartment;  // the creating thread's, where it ends
#ifdef _WIN32
    ITypeInfo* m_pTypeInfo = nullptr;
#endif
    std::unique_ptr<clsHandleLog> objLog;
    CommTibRvEvents m_events{this};

    OleString m_sLocalSubjectName;
    OleString m_sRemoteSubjectName;
    bool m_bIS_LOG = true;
    OleString m_sIS_LOG_PATH;
    enumTibRVState m_nState = TibRVState_PortOpen;

    // Rendezvous objects; an empty pointer holds no object. Declared in the
    // reverse of the order in which the last release lets them go: the
    // environment, the transport, the queue, the queue holder, the message,
    // the listener.
    std::unique_ptr<rv::Listener> rvListener;
    std::unique_ptr<rv::Message> rvMessage;
    std::unique_ptr<rv::QueueHolder> rvQueueHolder;
    std::unique_ptr<rv::Queue> rvQueue;
    std::unique_ptr<rv::Transport> rvTransport;
    std::unique_ptr<rv::Environment> rvEnv;

    // The receive memory: lives as long as the component.
    OleString sLastText1;
    OleString sLastText2; // path 2 is never fed: see docs/velmora.md
    float fLastTime = 0.0f;
};

// The build this library was compiled as (VelmoraBuild.cpp).
const BuildDesc& ThisBuild();

} // namespace velmora
