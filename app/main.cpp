// The program's entry: the application object, the platform object, and
// the program's passes.
#include "zoapplication.h"
#include "zomemory.h"
#include "zoplatform.h"
#include "zoprogram.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    zoBoundAllocatorArenas();
    int rc = 0;
    {
        ZoApplication app(argc, argv);
        ZoApplication::setOrganizationName("Quorral");
        ZoApplication::setApplicationName("Quorral");
        ZoPlatform platform;
        rc = ZoProgram::run(app, platform);
    }
    // Everything is released and saved by now. Qt's sound backend closes its
    // server connection at exit without the lock of the sound library's own
    // thread, which aborts the process when that thread is handling an event
    // just then: end without that teardown.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
