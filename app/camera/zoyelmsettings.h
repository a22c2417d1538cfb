#pragma once

#include "zoyelmrequest.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>

class ZoThread;

// Self-contained check of the P2P road: opens a session to the test camera
// named in the settings, logs in on AV channel 0 and runs a send and a
// receive loop for control messages until stopped, writing what happens to
// the debug output. The password is never written anywhere.
class ZoYELMSettings : public QObject {
    Q_OBJECT
public:
    // Settings keys of the test camera; neither has a built-in value.
    static const char *const UidKey;
    static const char *const PasswordKey;
    static const char *const Account;

    explicit ZoYELMSettings(QObject *parent = nullptr);
    ~ZoYELMSettings() override;

    void start(const QString &first, const QString &second, const QString &third);
    void start();
    // Waits for the test thread.
    void join();
    // Ends the loops and a login still pending.
    void stop();
    int sid() const { return _sid.load(); }
    int avIndex() const { return _avIndex.load(); }
    // Result of the last connect: 0, or the failing step's negative code.
    int connectResult() const { return _connectResult.load(); }

    void startSendThread();
    void startRecvThread();
    void enqueue(const ZoYELMRequest &request);
    void enqueue(int type, const char *data, int size);

    void doInit();
    void doSend();
    void doRecv();

private:
    int connect();
    void close();

    QString strings[3];
    QString uid;
    QString password;
    std::atomic<int> _sid{-1};
    std::atomic<int> _avIndex{-1};
    std::atomic<int> _connectResult{0};
    std::atomic<bool> sendRunning{false};
    std::atomic<bool> recvRunning{false};
    std::atomic<bool> stopping{false};
    ZoThread *initThread = nullptr;
    ZoThread *sendThread = nullptr;
    ZoThread *recvThread = nullptr;
    std::mutex queueMutex;
    // Orders the stop's aborts against closing the session.
    std::mutex sessionMutex;
    std::deque<ZoYELMRequest> queue;
};
