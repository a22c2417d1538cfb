/*
 * Searches the local network on a worker thread and owns the devices found, using a search
 * function shared by the thread objects if one is set and the device manager otherwise.
 */
#include "yelmdevicesearchthread.h"

#include "zodevice.h" // complete: the results are deleted here
#include "zodevicemanager.h"

#include <mutex>

namespace {
std::mutex searchMutex;
YELMDeviceSearchThread::Search &searchHook() {
    static YELMDeviceSearchThread::Search hook;
    return hook;
}
} // namespace

YELMDeviceSearchThread::YELMDeviceSearchThread(QObject *parent, int limit)
    : ZoThread(parent), msec(limit) {}

YELMDeviceSearchThread::~YELMDeviceSearchThread() {
    clear();
}

void YELMDeviceSearchThread::setSearch(Search search) {
    std::lock_guard<std::mutex> lock(searchMutex);
    searchHook() = std::move(search);
}

void YELMDeviceSearchThread::stop() {
    ZoThread::stop();
    ZoDeviceManager::stopLanSearch();
}

void YELMDeviceSearchThread::clear() {
    // qDeleteAll leaves the dead pointers in the vector, so it must be emptied as well.
    qDeleteAll(results);
    results.clear();
}

void YELMDeviceSearchThread::run() {
    clear();
    Search search;
    {
        // Copied under the lock and called outside it, so setSearch need not wait for a search to
        // end.
        std::lock_guard<std::mutex> lock(searchMutex);
        search = searchHook();
    }
    if (search) {
        search(results, msec);
    } else if (ZoDeviceManager *manager = ZoDeviceManager::instance()) {
        manager->searchLan(results, msec);
    }
}
