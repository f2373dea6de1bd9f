// Closes the window when the program is asked to end by SIGINT, SIGTERM or
// SIGHUP, just as a click on the window's close button does.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

class SignalClose : public QObject {
public:
    // One per program: the handlers write to a pipe of this object's.
    explicit SignalClose(QWidget& window);
    ~SignalClose() override;

    // The signal that closed the window, or 0.
    int signalNumber() const { return signalNumber_; }

private:
    void closeWindow();

    QWidget& window_;
    QSocketNotifier* notifier_ = nullptr;
    int signalNumber_ = 0;
};
