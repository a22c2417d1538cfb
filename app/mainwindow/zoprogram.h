#pragma once

#include <QString>

class QMutex;
class ZoApplication;
class ZoPlatform;

// A process-wide mutex, made at start-up and deleted at the end.
class ZoGlobalMutex {
public:
    static void createInstance();
    static void destroyInstance();
    static void lock();
    static void unlock();

private:
    static QMutex *mutex;
};

// The program from its start to its end: the services, then one main window
// per pass until a pass ends with another code than -1 (restart).
class ZoProgram {
public:
    static void initApplication();
    static void releaseApplication();
    // The stored "language" when it is one we have, else the system's.
    static QString chooseLanguage(const QString &stored, const QString &systemName);
    static void initLanguage();
    // The passes; returns the last exit code. The guard must be held.
    static int runPasses(ZoApplication &app, ZoPlatform &platform);
    // main: guard, services, passes, release. -1 when another copy runs.
    static int run(ZoApplication &app, ZoPlatform &platform);
};
