// The program's entry: the application object, the platform object, and
// the program's passes.
#include "zoapplication.h"
#include "zoplatform.h"
#include "zoprogram.h"

int main(int argc, char *argv[]) {
    int rc = 0;
    {
        ZoApplication app(argc, argv);
        ZoApplication::setOrganizationName("Quorral");
        ZoApplication::setApplicationName("Quorral");
        ZoPlatform platform;
        rc = ZoProgram::run(app, platform);
    }
    return rc;
}
