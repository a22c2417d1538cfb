#pragma once

#include <QObject>

// Start-up of the session library and the AV channel library; only static
// operations, no instance is ever made.
class ZoYELMUtils : public QObject {
    Q_OBJECT
public:
    static int initVEXO();
    static int initAV(int maxChannels);
    // The libraries stay up until the process ends.
    static void deinitVEXO() {}
    static void deinitAV() {}
};
