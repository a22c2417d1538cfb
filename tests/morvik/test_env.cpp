// Every test's log lines go to one file in the test's working folder.
#include "morvik.h"

namespace {
const bool g_logSet = (AV_Set_Log_Path("morvik_unit_tests.log", 0), true);
} // namespace
