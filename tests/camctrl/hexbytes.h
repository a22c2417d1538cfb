/*
 * Turns hex text into bytes and bytes into hex text for test expectations, taking digits of either
 * case and printing lowercase pairs with single spaces between.
 */
#pragma once
// "01 ff 00" -> bytes, and back, so expected wire images read like a dump.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> hexBytes(const std::string &text) {
    std::vector<uint8_t> out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // Skipping does not end a pair: "0 1f" gives the byte 01, and the f left without a partner
        // is dropped.
        if (d < 0)
            continue;
        v = v * 16 + unsigned(d);
        if (++digits == 2) {
            out.push_back(uint8_t(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t> &b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}
