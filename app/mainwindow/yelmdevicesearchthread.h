#pragma once

#include "zothread.h"

#include <QVector>

#include <functional>

class ZoDevice;

// Runs one search of the local network for cameras and keeps what it
// found. A stop ends the search within 100 ms.
class YELMDeviceSearchThread : public ZoThread {
public:
    // (results, time limit in ms); the device manager's searchLan unless a
    // test gives its own.
    typedef std::function<int(QVector<ZoDevice *> &, int)> Search;

    YELMDeviceSearchThread(QObject *parent, int msec);
    ~YELMDeviceSearchThread() override;

    static void setSearch(Search search);

    void stop() override;
    int count() const { return results.size(); }
    ZoDevice *at(int index) const { return results.value(index); }
    void clear();
    int timeLimit() const { return msec; }

protected:
    void run() override;

private:
    QVector<ZoDevice *> results; // owned
    int msec;
};
