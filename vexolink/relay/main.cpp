// vexolink-relay --listen HOST:PORT: the rendezvous and relay server.
#include "crypto.h"
#include "relay_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t gStop = 0;
// Only sets the flag, as little else is allowed in a signal handler; main does the shutdown.
void onSignal(int) {
    gStop = 1;
}

int usage() {
    fprintf(stderr, "usage: vexolink-relay --listen HOST:PORT (--secret-file PATH | "
                    "VEXOLINK_SERVICE_SECRET=HEX) [--expire-ms N] [--verbose]\n");
    return 2;
}

// The service secret: hex text in a file, or in the environment.
bool readSecret(const std::string &file, std::vector<uint8_t> *out) {
    std::string text;
    // A named file wins over the environment; with neither, text stays empty.
    if (!file.empty()) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        // A file that cannot be opened leaves in failed. An empty one does not, and goes on to
        // parseSecret as empty text.
        if (!in)
            return false;
        text = ss.str();
    } else if (const char *env = getenv("VEXOLINK_SERVICE_SECRET")) {
        text = env;
    }
    return vexolink::crypto::parseSecret(text, out);
}

} // namespace

int main(int argc, char **argv) {
    std::string listen, secretFile;
    vexolink::RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        // An option missing its value fails the i + 1 test and falls through to usage().
        if (!strcmp(argv[i], "--listen") && i + 1 < argc)
            listen = argv[++i];
        else if (!strcmp(argv[i], "--secret-file") && i + 1 < argc)
            secretFile = argv[++i];
        else if (!strcmp(argv[i], "--expire-ms") && i + 1 < argc)
            options.registrationExpiryMs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--verbose"))
            options.verbose = true;
        else
            return usage();
    }
    // atoi gives 0 for text that is no number, so "--expire-ms abc" ends here too.
    if (listen.empty() || options.registrationExpiryMs <= 0)
        return usage();
    if (!readSecret(secretFile, &options.serviceSecret)) {
        fprintf(stderr, "vexolink-relay: no service secret (hex, 16 bytes or more)\n");
        return usage();
    }
    vexolink::RelayServer server(options);
    if (server.start(listen) != 0) {
        fprintf(stderr, "vexolink-relay: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    printf("vexolink-relay listening on %s\n", server.address().c_str());
    // Into a pipe or file stdout is fully buffered, and main now sleeps until a signal, so the
    // line would not show without this.
    fflush(stdout);
    while (!gStop)
        pause();
    server.stop();
    return 0;
}
