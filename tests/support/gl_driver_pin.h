#pragma once
// The GL driver (Mesa's *_dri.so and what it loads) is unloaded when the
// display connection closes at the end of a GUI test process; the leak
// checker, running after that, then sees the driver's own allocations,
// still held by its globals, as unreachable from an unknown module. Pinning
// the loaded driver keeps it mapped to the end, so its memory stays
// reachable and nothing false is reported. Call once the GUI work is done,
// while the application object still exists.

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

inline void pinGlDrivers() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const char *name = info->dlpi_name;
            const size_t n = name ? std::strlen(name) : 0;
            if (n > 7 && std::strcmp(name + n - 7, "_dri.so") == 0)
                static_cast<std::vector<std::string> *>(out)->push_back(name);
            return 0;
        },
        &drivers);
    // RTLD_NOLOAD takes the module already loaded and only marks it.
    for (const std::string &d : drivers)
        dlopen(d.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
