// Runs one Quendric conversion of the file set in FOLDER through the coder
// window, as a press of its button does, and prints the text box at the end.
// Usage: QT_QPA_PLATFORM=offscreen window_run FOLDER
#include "coder_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_run FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    CoderWindow window([folder](const marrowby::CoderProfile& profile,
                                const marrowby::StatusSink& status, const std::stop_token& stop) {
        marrowby::codeFiles(profile, status, folder, stop);
    });
    QObject::connect(&window, &CoderWindow::codingFinished, &app, &QApplication::quit);
    window.show();
    window.findChild<QPushButton*>("Command2")->click();
    app.exec();
    std::printf("%s\n", window.findChild<QLineEdit*>("Text1")->text().toUtf8().constData());
    return 0;
}
