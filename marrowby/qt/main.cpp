// Marrowby: codes the Skarnveld source files of a folder (the current one
// unless named on the command line) into the record files of the game whose
// button is pressed.
#include "coder_window.h"
#include "command_line.h"
#include "console_coding.h"
#include "file_io.h"
#include "window_command_line.h"

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Qt reports a display it cannot open with a warning or two and then a
// fatal message that aborts the program. While the application starts, its
// messages are held back: a fatal one becomes one plain line and exit
// status 1; otherwise they are passed on once it has started.
class StartUpMessages {
public:
    StartUpMessages() { previous_ = qInstallMessageHandler(&StartUpMessages::hold); }

    // Passes the held messages on to Qt's usual handler, from now on too.
    void started() {
        qInstallMessageHandler(previous_);
        const std::lock_guard lock(mutex_);
        for (const Held& held : held_) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
            previous_(held.type, context, held.message);
        }
        held_.clear();
    }

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString message;
    };

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const std::lock_guard lock(mutex_);
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "marrowby: cannot open a display: %s\n",
                         reason(message).constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        held_.push_back({type, QByteArray(context.category), message});
    }

    // The platform's own words on what failed, before Qt's general advice.
    static QByteArray reason(const QString& fatal) {
        for (const Held& held : held_) {
            if (!held.category.startsWith("qt.qpa") || held.type == QtDebugMsg) continue;
            QString text = held.message.trimmed();
            if (text.endsWith(QStringLiteral("could not connect to display")) &&
                qEnvironmentVariableIsEmpty("DISPLAY")) {
                text += QStringLiteral(" (DISPLAY is not set)");
            }
            return text.toLocal8Bit();
        }
        return fatal.section(QLatin1Char('\n'), 0, 0).trimmed().toLocal8Bit();
    }

    static inline QtMessageHandler previous_ = nullptr;
    static inline std::mutex mutex_;
    static inline std::vector<Held> held_;
};

// Help, the version, a wrong command line and coding without a window end
// the program here, with no display; the window goes on.
std::optional<int> finish(const marrowby::CommandLine& commandLine) {
    switch (commandLine.action) {
    case marrowby::CommandLine::Action::help: {
        const std::string help = marrowby::helpText(marrowby::kQtOptions, marrowby::kHelpEnd);
        return sys::finishStandardOutput("marrowby", sys::writeStandardOutput(help), 0,
                                         "cannot write the usage");
    }
    case marrowby::CommandLine::Action::version:
        return sys::finishStandardOutput("marrowby",
                                         sys::writeStandardOutput(marrowby::versionText()), 0);
    case marrowby::CommandLine::Action::fail:
        std::fprintf(stderr, "%s\n", commandLine.message.c_str());
        return 2;
    case marrowby::CommandLine::Action::code:
        return marrowby::codeWithoutWindow(*commandLine.profile, commandLine.folder);
    case marrowby::CommandLine::Action::run:
        break;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    sys::holdClosedStandardStreams();
    std::error_code error;
    const fs::path currentFolder = fs::current_path(error);  // empty when it is gone

    // The whole command line is judged before Qt starts, so that a wrong one
    // is said as such even where no display could be opened.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    marrowby::CommandLine commandLine =
        marrowby::parseCommandLine(args, currentFolder, marrowby::kQtOptions);
    if (const std::optional<int> status = finish(commandLine)) return *status;

    // Qt is given its own options alone, so that it takes nothing else for
    // one of them (a folder named "-reverse" after "--", say).
    std::vector<char*> toolkitArgv{argv[0]};
    for (std::string& arg : commandLine.toolkitArguments) toolkitArgv.push_back(arg.data());
    int toolkitArgc = static_cast<int>(toolkitArgv.size());
    toolkitArgv.push_back(nullptr);
    StartUpMessages messages;
    QApplication app(toolkitArgc, toolkitArgv.data());
    messages.started();
    // What Qt left is not an option on this platform (-display away from X11).
    if (toolkitArgc > 1) {
        std::fprintf(stderr, "%s\n", marrowby::unknownOption(toolkitArgv[1]).c_str());
        return 2;
    }

    CoderWindow window;
    window.setFolder(commandLine.folder, commandLine.file);
    // SIGINT, SIGTERM or SIGHUP closes the window as its close button does;
    // a second one while the conversion winds down ends the program at once.
    const sys::InterruptWatch watch;
    QSocketNotifier signalNoted(static_cast<qintptr>(watch.signalDescriptor()),
                                QSocketNotifier::Read);
    signalNoted.setEnabled(watch.signalDescriptor() >= 0);
    QObject::connect(&signalNoted, &QSocketNotifier::activated, &window, [&] {
        signalNoted.setEnabled(false);
        watch.endAtNextSignal();
        window.close();
    });
    window.show();
    const int status = app.exec();
    // Closing stops a running conversion at its next record. A source stalled
    // in a read cannot be stopped: end without it, which takes its unfinished
    // record file away with the process and leaves the old one.
    const bool stopped = window.waitForCoding(std::chrono::seconds(1));
    // Ended by a signal, the program ends by it after all, so that its parent
    // sees why (a shell reports 128 plus the signal's number).
    if (watch.signal() != 0) sys::endBySignal(watch.signal());
    if (!stopped) std::_Exit(status);
    return status;
}
