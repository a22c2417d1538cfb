// Exported log settings.
#include "log.h"
#include "morvik.h"

extern "C" {

MORVIK_API void AV_Set_Log_Path(const char *path, uint32_t maxSize) {
    morvik::log::setPath(path, maxSize);
}

// A call with the wrong guard is silently ignored; with the right one, the 0 passed on selects the
// default size limit.
MORVIK_API void AV_LogFile_FullPath(uint32_t guard, const char *path) {
    if (guard == AV_LOG_GUARD)
        morvik::log::setPath(path, 0);
}

MORVIK_API void AV_LogFile_FullPath2(uint32_t guard, const char *path, uint32_t maxSize) {
    if (guard == AV_LOG_GUARD)
        morvik::log::setPath(path, maxSize);
}

} // extern "C"
