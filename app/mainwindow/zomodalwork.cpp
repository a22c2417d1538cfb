/*
 * Holds back a request to end the event loop while any Scope exists and carries it out when the
 * last one is destroyed. The static count, flag and exit code are shared by all scopes.
 */
#include "zomodalwork.h"

#include <QCoreApplication>
#include <QTimer>

int ZoModalWork::busy = 0;
bool ZoModalWork::pending = false;
int ZoModalWork::pendingCode = 0;

void ZoModalWork::requestExit(int code) {
    if (busy == 0) {
        QCoreApplication::exit(code);
        return;
    }
    // The first request is kept whatever its code; after that only 0 replaces it, so -1 then 0
    // gives 0, and 0 then -1 stays 0.
    if (!pending || code == 0)
        pendingCode = code;
    pending = true;
}

ZoModalWork::Scope::Scope() {
    ++busy;
}

ZoModalWork::Scope::~Scope() {
    if (--busy > 0 || !pending)
        return;
    // Cleared before the timer fires, so a later scope doesn't send the same request again.
    pending = false;
    // After the caller has dealt with the dialog's result.
    const int code = pendingCode;
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}
