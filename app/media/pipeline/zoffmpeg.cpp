/*
 * Keeps an atomic count of FFmpeg users and turns FFmpeg error codes into QString text.
 */
#include "zoffmpeg.h"

#include <atomic>

namespace {
std::atomic<int> users{0};
}

int ffmpegInit() {
    return ++users;
}

void ffmpegRelease() {
    --users;
}

int ffmpegUsers() {
    return users.load();
}

QString ffmpegErrorText(int code) {
    char text[1024] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
