// Marrowby: codes the Skarnveld source files in the current folder into the
// record files of the game whose button is pressed.
#include "coder_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CoderWindow window;
    window.show();
    return app.exec();
}
