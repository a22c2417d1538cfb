#pragma once

// Ending the event loop (quit, restart) ends every nested loop too, so a
// request that arrives while a flow's dialog waits on its worker is held
// until the last such dialog has finished. GUI thread only.
class ZoModalWork {
public:
    // Ends the event loop with code now, or once no flow is running. A quit
    // (0) outranks a restart (-1) that is already waiting.
    static void requestExit(int code);
    static bool isBusy() { return busy > 0; }
    static bool hasPending() { return pending; }

    // Held while a flow's dialog runs.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

private:
    static int busy;
    static bool pending;
    static int pendingCode;
};
