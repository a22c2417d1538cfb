// Device codes: UID, check character and optional PIN (see tolvane.h).
#include "tolvane.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Decodes a device code into UID and password, and builds a code from a UID and PIN. Both
// directions pass the UID through readUid, which folds it into a local 21-byte copy, and compute
// the check character from that copy. charValue is the gate for this: it returns -1 for anything
// but 0-9 and A-Z, so letters must be folded first, and checkChar may only be given a UID that
// readUid accepted.
int charValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

char foldUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Twenty times "A" gives 10 * (1 + 2 + ... + 20) = 2100, and 2100 mod 36 = 12, which is written as
// 'C'.
char checkChar(const char *uid) {
    unsigned sum = 0;
    for (int i = 0; i < TOLVANE_UID_LEN; ++i)
        sum += static_cast<unsigned>((i + 1) * charValue(uid[i]));
    const unsigned v = sum % 36;
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

uint32_t crc32(const char *data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads a folded UID from the first 20 characters of s; false on a bad one.
bool readUid(const char *s, char *uid) {
    for (int i = 0; i < TOLVANE_UID_LEN; ++i) {
        const char c = foldUpper(s[i]);
        // A terminator has no value either, so a short string ends the loop before anything behind
        // it is read.
        if (charValue(c) < 0)
            return false;
        uid[i] = c;
    }
    uid[TOLVANE_UID_LEN] = '\0';
    return true;
}

// True for n = 0, which is how a code without a PIN passes.
bool allDigits(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

extern "C" int GetDeUIDPasswd(const char *code, char *uid, char *password) {
    if (uid)
        uid[0] = '\0';
    if (password)
        password[0] = '\0';
    if (!code || !uid || !password)
        return TOLVANE_ER_FORMAT;
    // Bounded scan: never read past what a valid code can hold.
    const size_t maxLen = TOLVANE_UID_LEN + 1 + TOLVANE_MAX_PIN;
    // A valid code has at most 25 characters; scanning 26 is enough to tell that one is too long.
    const size_t len = strnlen(code, maxLen + 1);
    if (len < TOLVANE_UID_LEN + 1 || len > maxLen)
        return TOLVANE_ER_FORMAT;

    char u[TOLVANE_UID_LEN + 1];
    if (!readUid(code, u))
        return TOLVANE_ER_FORMAT;
    const char check = foldUpper(code[TOLVANE_UID_LEN]);
    if (charValue(check) < 0)
        return TOLVANE_ER_FORMAT;
    const char *pin = code + TOLVANE_UID_LEN + 1;
    const size_t pinLen = len - (TOLVANE_UID_LEN + 1);
    if (!allDigits(pin, pinLen))
        return TOLVANE_ER_FORMAT;
    // Tested last, so a code with a bad PIN character reports a format error even if its check
    // character is wrong too.
    if (check != checkChar(u))
        return TOLVANE_ER_CHECK;

    // sizeof u is 21, so the terminator is copied along.
    memcpy(uid, u, sizeof u);
    if (pinLen > 0) {
        memcpy(password, pin, pinLen);
        password[pinLen] = '\0';
    } else {
        // Eight digits, padded with leading zeros, and the terminator fill the 9 bytes.
        snprintf(password, 9, "%08x", static_cast<unsigned>(crc32(u, TOLVANE_UID_LEN)));
    }
    return TOLVANE_OK;
}

extern "C" int Tolvane_MakeDeviceCode(const char *uid, const char *pin, char *out, size_t outSize) {
    // The 26 bytes are 20 for the UID, one check character, 4 PIN digits and the terminator; they
    // are required even for a shorter PIN.
    if (!uid || !out || outSize < TOLVANE_UID_LEN + 2 + TOLVANE_MAX_PIN)
        return TOLVANE_ER_FORMAT;
    out[0] = '\0';
    if (strnlen(uid, TOLVANE_UID_LEN + 1) != TOLVANE_UID_LEN)
        return TOLVANE_ER_FORMAT;
    char u[TOLVANE_UID_LEN + 1];
    if (!readUid(uid, u))
        return TOLVANE_ER_FORMAT;
    // A null PIN counts as length 0, and a length of 5 stands for any PIN that is too long.
    const size_t pinLen = pin ? strnlen(pin, TOLVANE_MAX_PIN + 1) : 0;
    if (pinLen > TOLVANE_MAX_PIN || !allDigits(pin ? pin : "", pinLen))
        return TOLVANE_ER_FORMAT;
    memcpy(out, u, TOLVANE_UID_LEN);
    out[TOLVANE_UID_LEN] = checkChar(u);
    if (pinLen)
        memcpy(out + TOLVANE_UID_LEN + 1, pin, pinLen);
    out[TOLVANE_UID_LEN + 1 + pinLen] = '\0';
    return TOLVANE_OK;
}
