/*
 * Tracks, per thread, whether it is inside a dispatch, a cancel or a camera loop, and reports
 * forbidden calls made there to one shared handler. Scope objects set the marks and the check
 * functions read them.
 */
#include "zoyelmrules.h"

#include "zoutils.h"

#include <QtGlobal>

#include <atomic>

namespace {

// Depths rather than flags: when an inner scope ends, 2 falls to 1 and the outer one still counts.
thread_local int dispatchDepth = 0;
thread_local int cancelDepth = 0;
thread_local const void *loopOwner = nullptr;

void defaultHandler(const char *rule) {
#ifdef NDEBUG
    // This handler returns, so the caller has to back out of the forbidden step itself.
    ZoUtils::log("camera thread rule broken: %s\n", 1, rule);
#else
    qFatal("camera thread rule broken: %s", rule);
#endif
}

// Atomic because any camera thread may read it while another replaces it; a null handler restores
// the default.
std::atomic<ZoYELMRules::ViolationHandler> handler{defaultHandler};

} // namespace

void ZoYELMRules::setViolationHandler(ViolationHandler h) {
    handler.store(h ? h : defaultHandler);
}

void ZoYELMRules::violated(const char *rule) {
    handler.load()(rule);
}

bool ZoYELMRules::inDispatch() {
    return dispatchDepth > 0;
}

bool ZoYELMRules::inCancel() {
    return cancelDepth > 0;
}

bool ZoYELMRules::inLoopOf(const void *owner) {
    // Outside a loop the stored owner is null, so a null argument must not match it.
    return owner && loopOwner == owner;
}

void ZoYELMRules::checkMayChangeListeners() {
    if (inDispatch())
        violated("a listener adds or removes listeners");
}

void ZoYELMRules::checkMayLockDeviceList() {
    if (inDispatch())
        violated("a listener takes the device-list mutex");
    if (inCancel())
        violated("cancelling a connect takes the device-list mutex");
}

void ZoYELMRules::checkMayWait(const char *what) {
    if (inDispatch() || inCancel())
        violated(what);
}

ZoYELMRules::DispatchScope::DispatchScope() {
    ++dispatchDepth;
}

ZoYELMRules::DispatchScope::~DispatchScope() {
    --dispatchDepth;
}

ZoYELMRules::CancelScope::CancelScope() {
    ++cancelDepth;
}

ZoYELMRules::CancelScope::~CancelScope() {
    --cancelDepth;
}

// Keeps the outer owner, so nested scopes restore it in reverse order.
ZoYELMRules::LoopScope::LoopScope(const void *owner) : previous(loopOwner) {
    loopOwner = owner;
}

ZoYELMRules::LoopScope::~LoopScope() {
    loopOwner = previous;
}
