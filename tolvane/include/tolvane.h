/*
 * Tolvane: device codes.
 *
 * A device code is a 20-character UID of A-Z and 0-9 (lower case accepted
 * and folded), one check character, then 0 to 4 PIN digits. The check
 * character is the base-36 digit (0-9, A-Z) of sum((i + 1) * value(UID[i]))
 * mod 36, with 0-9 worth 0-9 and A-Z worth 10-35. The password is the PIN
 * when one is given, else the 8 lower-case hex digits of the CRC-32 of the
 * UID.
 */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TOLVANE_API __attribute__((visibility("default")))
#else
#define TOLVANE_API
#endif

#define TOLVANE_OK 0
#define TOLVANE_ER_FORMAT -1 /* wrong length or character */
#define TOLVANE_ER_CHECK -2  /* wrong check character */
#define TOLVANE_UID_LEN 20
#define TOLVANE_MAX_PIN 4
/* Both output buffers must hold at least this many bytes. */
#define TOLVANE_OUT_SIZE 1024

/* Decodes code into uid and password (each at most 1023 bytes plus the
 * terminator); on failure both are left as empty strings. Re-entrant. */
TOLVANE_API int GetDeUIDPasswd(const char *code, char *uid, char *password);

/* Builds the device code for uid (20 letters or digits) and pin (NULL or 0
 * to 4 digits) into out (at least 26 bytes). 0, or -1 on bad input. */
TOLVANE_API int Tolvane_MakeDeviceCode(const char *uid, const char *pin, char *out, size_t outSize);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_H */
