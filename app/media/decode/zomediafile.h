#pragma once

#include "zoffmpeg.h"

#include <QString>

#include <cstdint>

// File routines on top of StreamReader.

struct ZoMediaInfo {
    QString thumbPath; // written from the first picture when missing
    double duration = 0.0;
    int width = 0;
    int height = 0;
    double frameRate = 0.0;
};

// Appends the text of every subtitle of the media file to textPath; -1
// when the media cannot be opened, has no subtitle stream or the text file
// cannot be written.
int dumpSubtitles(const QString &mediaPath, const QString &textPath);
// Writes the first picture decoded after a seek to seconds (from the start
// when 0 or less) as a JPEG; the encoder's result, or -1 when the file ends
// first.
int saveFrameAtToJpeg(const QString &mediaPath, const QString &jpegPath, double seconds);
// Fills info; writes info->thumbPath from the first picture unless a file
// is there already. A non-zero *abort stops the picture search early.
int readMediaInfo(const QString &mediaPath, ZoMediaInfo *info, const volatile uint8_t *abort);

// Small byte readers.
uint16_t zoReadBE16(const uint8_t *p);
uint32_t zoReadBE32(const uint8_t *p);
double zoReadDouble(const double *p);
// Frees the frame and clears the pointer; null does nothing.
void zoFreeFrame(AVFrame **frame);
