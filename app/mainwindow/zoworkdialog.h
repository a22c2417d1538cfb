#pragma once

#include "zodialog.h"
#include "zothread.h"

#include <functional>

class QLabel;
class ZoLoadingView;

// Worker of a flow dialog: runs one routine of its dialog.
class ZoWorkThread : public ZoThread {
public:
    explicit ZoWorkThread(std::function<void()> routine, QObject *parent = nullptr)
        : ZoThread(parent), routine(std::move(routine)) {}

protected:
    void run() override {
        if (routine)
            routine();
    }

private:
    std::function<void()> routine;
};

// Look of the flow dialogs: a loading animation over a line of text, 300 x
// 280, white with a grey border.
class ZoWorkDialog : public ZoDialog {
    Q_OBJECT
public:
    ZoWorkDialog(QWidget *parent, const char *textKey);

    ZoLoadingView *loadingView() const { return loading; }
    QLabel *textLabel() const { return label; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A close from the window system does not end a flow.
    void reject() override {}
    void rejectNow() { QDialog::reject(); }

private:
    ZoLoadingView *loading;
    QLabel *label;
};
