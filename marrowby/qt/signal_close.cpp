#include "signal_close.h"

#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kClosingSignals{SIGINT, SIGTERM, SIGHUP};

// A handler may do next to nothing: it writes the signal's number into a
// pipe, and the event loop reads it there.
int writeEnd = -1;

extern "C" void noteSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

// The closing signals this program handles: those its parent left to their
// default, so that one started under nohup still ignores a hang-up.
std::array<bool, kClosingSignals.size()> handled{};

void handleWith(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kClosingSignals.size(); ++i) {
        if (handled[i]) ::sigaction(kClosingSignals[i], &action, nullptr);
    }
}

}  // namespace

SignalClose::SignalClose(QWidget& window) : QObject(&window), window_(window) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // signals keep their defaults
    writeEnd = fds[1];
    notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalClose::closeWindow);
    for (std::size_t i = 0; i < kClosingSignals.size(); ++i) {
        struct sigaction current {};
        ::sigaction(kClosingSignals[i], nullptr, &current);
        handled[i] = current.sa_handler != SIG_IGN;
    }
    handleWith(noteSignal);
}

SignalClose::~SignalClose() {
    if (notifier_ == nullptr) return;
    handleWith(SIG_DFL);
    ::close(static_cast<int>(notifier_->socket()));
    ::close(writeEnd);
    writeEnd = -1;
}

void SignalClose::closeWindow() {
    unsigned char byte = 0;
    while (::read(static_cast<int>(notifier_->socket()), &byte, 1) == 1) {
        if (signalNumber_ == 0) signalNumber_ = byte;
    }
    // A second signal while the conversion winds down ends the program at once.
    handleWith(SIG_DFL);
    window_.close();
}
