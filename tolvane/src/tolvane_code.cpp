// tolvane-code UID [PIN]: prints the device code of a camera.
#include "tolvane.h"

#include <cstdio>

// Checks the argument count, leaves judging the UID and PIN to Tolvane_MakeDeviceCode and prints
// the result; it exits with 2 on wrong usage, 1 on rejected input and 0 on success.
int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tolvane-code UID [PIN]\n"
                        "  UID: 20 letters or digits; PIN: 0 to 4 digits\n");
        return 2;
    }
    char code[32];
    if (Tolvane_MakeDeviceCode(argv[1], argc == 3 ? argv[2] : nullptr, code, sizeof code) != 0) {
        fprintf(stderr,
                "tolvane-code: the UID must be 20 letters or digits and the PIN 0 to 4 digits\n");
        return 1;
    }
    printf("%s\n", code);
    return 0;
}
