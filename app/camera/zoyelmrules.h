#pragma once

// Checks of the rules that keep the camera threads free of deadlocks:
//  - a listener never adds or removes listeners, never takes the device-list
//    mutex and never waits for a camera's threads;
//  - no thread joins itself;
//  - cancelling a connect never waits.
// The markers are per thread and cost a thread-local read. A broken rule goes
// to the handler: by default a fatal error in debug builds and a log line
// otherwise; tests install their own.
class ZoYELMRules {
public:
    typedef void (*ViolationHandler)(const char *rule);

    static void setViolationHandler(ViolationHandler handler);
    static void violated(const char *rule);

    // The calling thread is inside a listener dispatch.
    static bool inDispatch();
    // The calling thread is inside cancelInit / abortConnect.
    static bool inCancel();
    // The calling thread runs a send or receive loop of this owner.
    static bool inLoopOf(const void *owner);

    // Checks for the places that wait or change the listener registry.
    static void checkMayChangeListeners();
    static void checkMayLockDeviceList();
    static void checkMayWait(const char *what);

    // Marks a scope of the calling thread.
    class DispatchScope {
    public:
        DispatchScope();
        ~DispatchScope();
        DispatchScope(const DispatchScope &) = delete;
        DispatchScope &operator=(const DispatchScope &) = delete;
    };
    class LoopScope {
    public:
        explicit LoopScope(const void *owner);
        ~LoopScope();
        LoopScope(const LoopScope &) = delete;
        LoopScope &operator=(const LoopScope &) = delete;

    private:
        const void *previous;
    };
    class CancelScope {
    public:
        CancelScope();
        ~CancelScope();
        CancelScope(const CancelScope &) = delete;
        CancelScope &operator=(const CancelScope &) = delete;
    };
};
