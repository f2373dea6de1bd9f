// The coder window on Qt's offscreen platform.
#include "coder_window.h"
#include "coder_form.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A conversion that hands out running counts and then waits until the test
// lets it finish with its summary: one count, ten counts, or a count every
// millisecond for as long as it is held.
class HeldJob {
public:
    enum class Counts { one, ten, untilReleased };
    // `heedsStop` false: a job stuck where no stop reaches it, as in a read
    // from a stalled source.
    explicit HeldJob(Counts counts = Counts::one, bool heedsStop = true)
        : counts_(counts), heedsStop_(heedsStop) {}

    CodingJob job() {
        return [this](const marrowby::CoderProfile& profile, const marrowby::StatusSink& status,
                      const std::stop_token& stop) {
            ++starts;
            const std::stop_token heeded = heedsStop_ ? stop : std::stop_token();
            int count = 0;
            const auto next = [&] { status("Code Lines :  " + std::to_string(++count)); };
            if (counts_ == Counts::untilReleased) {
                while (!isReleased() && !heeded.stop_requested()) {
                    next();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else {
                for (const int last = counts_ == Counts::one ? 1 : 10; count < last;) next();
                std::unique_lock lock(mutex_);
                released_.wait(lock, heeded, [this] { return release_; });
            }
            if (heeded.stop_requested()) {
                stopped = true;
                return;
            }
            status("  " + std::to_string(count) + " lines coded for " +
                   std::string(profile.gameName));
            finished = true;
        };
    }
    void release() {
        const std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

    std::atomic<int> starts = 0;
    std::atomic<bool> finished = false;
    std::atomic<bool> stopped = false;

private:
    bool isReleased() {
        const std::lock_guard lock(mutex_);
        return release_;
    }

    Counts counts_;
    bool heedsStop_;
    std::mutex mutex_;
    std::condition_variable_any released_;
    bool release_ = false;
};

// Declared after the window, so that a failed check, which returns from the
// test, lets the job go before the window waits for it.
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(HeldJob& job) : job_(job) {}
    ~ReleaseOnExit() { job_.release(); }

private:
    HeldJob& job_;
};

// The number in a running count text, or -1.
int countIn(const QString& text) {
    const QString prefix = "Code Lines :  ";
    if (!text.startsWith(prefix)) return -1;
    bool ok = false;
    const int count = text.mid(prefix.size()).toInt(&ok);
    return ok ? count : -1;
}

// For the tests that never press a button.
CodingJob idleJob() {
    return
        [](const marrowby::CoderProfile&, const marrowby::StatusSink&, const std::stop_token&) {};
}

template <typename T>
T* child(QWidget& window, const char* name) {
    return window.findChild<T*>(name);
}

// Text1's hint names `folder`, after `start`: whole, or cut in the middle
// with the whole in the tooltip.
bool hintNames(QLineEdit* text1, const QString& folder, const QString& start = "Folder: ") {
    const QString full = start + folder;
    const QString hint = text1->placeholderText();
    if (hint == full) return text1->toolTip().isEmpty();
    return hint.contains(QChar(0x2026)) && text1->toolTip() == full &&
           full.startsWith(hint.section(QChar(0x2026), 0, 0)) &&
           full.endsWith(hint.section(QChar(0x2026), 1));
}

}  // namespace

class CoderWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captionsAndObjectNames() {
        CoderWindow window(idleJob(), 96.0);
        QCOMPARE(window.objectName(), QString("Form1"));
        QCOMPARE(window.windowTitle(), QString("Skarnveld File Coder"));
        QCOMPARE(child<QLabel>(window, "Label1")->text(), QString("Code files for"));
        QCOMPARE(child<QPushButton>(window, "Command1")->text(), QString("Morvale 2"));
        QCOMPARE(child<QPushButton>(window, "Command2")->text(), QString("Quendric"));
        QCOMPARE(child<QPushButton>(window, "Command3")->text(), QString("Jessamar"));
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QVERIFY(text1->text().isEmpty());
        QVERIFY(!text1->isReadOnly());
        QVERIFY(!window.windowIcon().isNull());
        const QFont font = child<QLabel>(window, "Label1")->font();
        QCOMPARE(font.family(), QString("MS Sans Serif"));
        QCOMPARE(font.pointSizeF(), 13.5);
        QCOMPARE(font.weight(), QFont::Normal);
    }

    void geometryAtDpi_data() {
        QTest::addColumn<qreal>("dpi");
        QTest::newRow("96") << 96.0;
        QTest::newRow("144") << 144.0;
    }

    void geometryAtDpi() {
        QFETCH(qreal, dpi);
        CoderWindow window(idleJob(), dpi);
        namespace form = marrowby::form;
        const auto pixels = [dpi](int twips) { return qRound(twips * dpi / 1440.0); };
        const auto rect = [&](const form::Box& box) {
            return QRect(pixels(box.left), pixels(box.top), pixels(box.width), pixels(box.height));
        };
        QCOMPARE(window.geometry(), rect(form::kForm.box));
        for (const form::GameButton* button : form::kGameButtons) {
            const QByteArray name(button->control.objectName.data(),
                                  qsizetype(button->control.objectName.size()));
            QCOMPARE(child<QWidget>(window, name.constData())->geometry(),
                     rect(button->control.box));
        }
        QCOMPARE(child<QWidget>(window, "Text1")->geometry(), rect(form::kStatusBox.box));
        // The heading stays centred in its box, widened only for a wider font.
        const QRect label = child<QWidget>(window, "Label1")->geometry();
        QVERIFY(qAbs(label.center().x() - rect(form::kHeading.box).center().x()) <= 1);
        QCOMPARE(label.top(), pixels(form::kHeading.box.top));
        QVERIFY(label.width() >= pixels(form::kHeading.box.width));
        if (dpi == 96.0) QCOMPARE(window.geometry(), QRect(183, 113, 321, 158));
    }

    void focusOrderAndCursors() {
        CoderWindow window(idleJob(), 96.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(window, "Command1"));
        for (const char* next : {"Command2", "Command3", "Text1", "Command1"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString(next));
        }
        QCOMPARE(child<QWidget>(window, "Label1")->focusPolicy(), Qt::NoFocus);

        QCOMPARE(window.cursor().shape(), Qt::CrossCursor);
        for (const char* name : {"Label1", "Command1", "Command2", "Command3"}) {
            QCOMPARE(child<QWidget>(window, name)->cursor().shape(), Qt::ArrowCursor);
        }
        QCOMPARE(child<QWidget>(window, "Text1")->cursor().shape(), Qt::IBeamCursor);
    }

    // Text1 starts empty, its hint naming the folder a press codes; a long
    // folder keeps its end in the hint and the whole in the tooltip.
    void placeholderNamesTheFolder() {
        CoderWindow window(idleJob(), 96.0);
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QCOMPARE(QString::fromStdString(window.folder().string()),
                 QString::fromStdString(fs::current_path().string()));
        QTemporaryDir dir;
        std::ofstream(fs::path(dir.path().toStdString()) / "platoon07.oob") << "x\r\n";
        QVERIFY(window.setFolder(fs::path(dir.path().toStdString())));
        window.show();
        QVERIFY(text1->text().isEmpty());
        QVERIFY2(hintNames(text1, dir.path()), qPrintable(text1->placeholderText()));

        // Short enough to fit whole; the home folder reads as "~".
        QVERIFY(window.setFolder("/srv"));
        QCOMPARE(text1->placeholderText(), QString("Folder without source files: /srv"));
        QVERIFY(text1->toolTip().isEmpty());
        QVERIFY(window.setFolder(fs::path(QDir::homePath().toStdString()) / "games"));
        QCOMPARE(text1->placeholderText(), QString("Folder without source files: ~/games"));

        const QString deep =
            dir.path() + "/" + QString("very-long-folder-name/").repeated(6) + "last";
        QVERIFY(QDir().mkpath(deep));
        std::ofstream(fs::path(deep.toStdString()) / "Weapon.pdt") << "x\r\n";
        QVERIFY(window.setFolder(fs::path(deep.toStdString())));
        const QString hint = text1->placeholderText();
        QVERIFY2(hint.startsWith("Folder: /") && hint.endsWith("/last") &&
                     hint.contains(QChar(0x2026)),
                 qPrintable(hint));
        QVERIFY(text1->fontMetrics().horizontalAdvance(hint) < text1->width());
        QCOMPARE(text1->toolTip(), "Folder: " + deep);
        QVERIFY(hintNames(text1, deep));
    }

    // A folder without any of the source files says so first in its hint,
    // which stays in view when the name is cut; a folder found by a file
    // given names the file, until another folder is taken.
    void placeholderSaysWhatTheFolderHolds() {
        CoderWindow window(idleJob(), 96.0);
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString());
        window.show();
        QVERIFY(window.setFolder(folder));
        const QString none = "Folder without source files: ";
        QVERIFY2(hintNames(text1, dir.path(), none), qPrintable(text1->placeholderText()));
        QVERIFY(text1->placeholderText().startsWith(none));
        // Any one of the set is enough; a record file is none.
        std::ofstream(folder / "platoon00.obx") << "x\r\n";
        QVERIFY(window.setFolder(folder));
        QVERIFY(hintNames(text1, dir.path(), none));
        std::ofstream(folder / "platoon22.oob") << "x\r\n";
        QVERIFY(window.setFolder(folder));
        QVERIFY2(hintNames(text1, dir.path()), qPrintable(text1->placeholderText()));

        QVERIFY(window.setFolder(folder, u8"items \u00e9.dat"));
        QVERIFY2(hintNames(text1, dir.path(), QString::fromUtf8(u8"Folder of items \u00e9.dat: ")),
                 qPrintable(text1->placeholderText()));
        fs::remove(folder / "platoon22.oob");
        QVERIFY(window.setFolder(folder, "items.dat"));
        QVERIFY2(hintNames(text1, dir.path(), "Folder of items.dat, without source files: "),
                 qPrintable(text1->placeholderText()));

        const QString deep =
            dir.path() + "/" + QString("very-long-folder-name/").repeated(6) + "last";
        QVERIFY(window.setFolder(fs::path(deep.toStdString())));
        QVERIFY2(text1->placeholderText().startsWith(none) &&
                     text1->placeholderText().contains(QChar(0x2026)),
                 qPrintable(text1->placeholderText()));
        QCOMPARE(text1->toolTip(), none + deep);
    }

    // The default conversion codes the window's folder, not the current one.
    void pressCodesTheWindowsFolder() {
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString());
        std::ofstream(folder / "Weapon.pdt", std::ios::binary) << "sword\r\nbow";
        CoderWindow window({}, 96.0);
        QVERIFY(window.setFolder(folder));
        window.show();
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        QTest::mouseClick(child<QWidget>(window, "Command3"), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        QCOMPARE(child<QLineEdit>(window, "Text1")->text(),
                 QString("  2 lines coded for Jessamar"));
        QCOMPARE(fs::file_size(folder / "weapon.pdx"), std::uintmax_t(2 * (427 + 2)));
        QVERIFY(!fs::exists(fs::current_path() / "weapon.pdx"));
    }

    // What may be dropped: exactly one local folder, on the window or on
    // Text1, while no conversion runs.
    void dropChoosesTheFolder_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("urls");  // "@" is a temporary folder
        QTest::addColumn<QString>("text");      // plain text dragged along
        QTest::addColumn<bool>("taken");
        QTest::newRow("folder on window") << "Form1" << QStringList{"@/a"} << "" << true;
        QTest::newRow("folder on a button") << "Command2" << QStringList{"@/a"} << "" << true;
        QTest::newRow("folder on Text1") << "Text1" << QStringList{"@/a"} << "@/a" << true;
        QTest::newRow("file") << "Form1" << QStringList{"@/file.txt"} << "" << false;
        QTest::newRow("missing") << "Form1" << QStringList{"@/missing"} << "" << false;
        QTest::newRow("two folders") << "Form1" << QStringList{"@/a", "@/b"} << "" << false;
        QTest::newRow("remote") << "Form1" << QStringList{"https://example.invalid/a"} << ""
                                << false;
        QTest::newRow("text on Text1") << "Text1" << QStringList{} << "typed" << false;
    }

    void dropChoosesTheFolder() {
        QFETCH(QString, target);
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const fs::path root = fs::path(dir.path().toStdString());
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        std::ofstream(root / "file.txt") << "x";

        CoderWindow window(idleJob(), 96.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const fs::path before = window.folder();
        QMimeData data;
        QList<QUrl> list;
        for (const QString& url : urls) {
            list.push_back(url.startsWith("@")
                               ? QUrl::fromLocalFile(QString(url).replace("@", dir.path()))
                               : QUrl(url));
        }
        if (!list.isEmpty()) data.setUrls(list);
        if (!text.isEmpty()) data.setText(QString(text).replace("@", dir.path()));

        QWidget* widget = target == "Form1" ? &window : child<QWidget>(window, target.toLatin1());
        const QPoint at = widget->rect().center();
        // Qt hands a drag to the nearest widget that takes drops.
        QWidget* receiver = widget;
        while (!receiver->acceptDrops()) receiver = receiver->parentWidget();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(receiver, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        if (enter.isAccepted()) QApplication::sendEvent(receiver, &drop);
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        if (taken) {
            QVERIFY(enter.isAccepted());
            QCOMPARE(QString::fromStdString(window.folder().string()),
                     QString::fromStdString((root / "a").string()));
            QVERIFY(hintNames(text1, dir.path() + "/a", "Folder without source files: "));
            QVERIFY(text1->text().isEmpty());  // a folder is not dropped as text
        } else {
            QCOMPARE(window.folder(), before);
            if (receiver == &window) QVERIFY(!enter.isAccepted());
        }
    }

    void noNewFolderWhileCoding() {
        HeldJob held;
        CoderWindow window(held.job(), 96.0);
        const ReleaseOnExit release(held);
        window.show();
        QTemporaryDir dir;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.path())});
        const fs::path before = window.folder();
        QTest::mouseClick(child<QWidget>(window, "Command1"), Qt::LeftButton);
        QTRY_VERIFY(held.starts.load() == 1);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!window.setFolder(fs::path(dir.path().toStdString())));
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(window.folder(), before);
    }

    // Ctrl+O opens the folder chooser; a chosen folder is the folder to
    // code, a cancelled choice changes nothing.
    void ctrlOChoosesTheFolder_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void ctrlOChoosesTheFolder() {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        fs::create_directories(fs::path(dir.path().toStdString()) / "chosen");
        const QString chosen = dir.path() + "/chosen";
        CoderWindow window(idleJob(), 96.0);
        QVERIFY(window.setFolder(fs::path(dir.path().toStdString())));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bool seen = false;
        QTimer::singleShot(0, [&] {
            // Runs inside the chooser's own event loop.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()),
                                     5000);
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            seen = dialog->fileMode() == QFileDialog::Directory &&
                   QDir(dialog->directory()) == QDir(dir.path());
            if (accept) {
                dialog->selectFile(chosen);
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(seen);
        const QString expected = accept ? chosen : dir.path();
        QCOMPARE(QString::fromStdString(window.folder().string()), expected);
        QVERIFY(hintNames(child<QLineEdit>(window, "Text1"), expected,
                          "Folder without source files: "));
    }

    // After each status text Text1 shows its start, where the count and the
    // game are; a text that does not fit is whole in the tooltip.
    void statusShowsItsStart_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("fits");
        QTest::newRow("short") << "  75 lines coded for Quendric" << true;
        QTest::newRow("with failures")
            << "  75 lines coded for Quendric; could not read platoon03.oob; could not write "
               "weapon.pdx"
            << false;
    }

    void statusShowsItsStart() {
        QFETCH(QString, summary);
        QFETCH(bool, fits);
        const std::string text = summary.toStdString();
        CoderWindow window([text](const marrowby::CoderProfile&, const marrowby::StatusSink& status,
                                  const std::stop_token&) { status(text); },
                           96.0);
        window.show();
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        text1->setFocus();  // a focused box would otherwise keep its cursor at the end
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        QMetaObject::invokeMethod(child<QPushButton>(window, "Command2"), "click");
        QVERIFY(finished.wait(5000));
        QCOMPARE(text1->text(), summary);
        QCOMPARE(text1->cursorPosition(), 0);
        QVERIFY(text1->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < 10);
        QCOMPARE(text1->toolTip(), fits ? QString() : summary);
        QCOMPARE(text1->fontMetrics().horizontalAdvance(summary) < text1->width(), fits);
    }

    // Return and Enter press the focused button, as Space does; on Text1
    // they start nothing.
    void returnAndEnterPress_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("game");  // empty: nothing starts
        for (const auto& [key, name] :
             {std::pair{int(Qt::Key_Return), "Return"}, std::pair{int(Qt::Key_Enter), "Enter"},
              std::pair{int(Qt::Key_Space), "Space"}}) {
            QTest::addRow("%s on Command1", name) << "Command1" << key << "Morvale 2";
            QTest::addRow("%s on Command2", name) << "Command2" << key << "Quendric";
            QTest::addRow("%s on Command3", name) << "Command3" << key << "Jessamar";
            QTest::addRow("%s on Text1", name) << "Text1" << key << "";
        }
    }

    void returnAndEnterPress() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, game);
        QStringList started;
        CoderWindow window(
            [&started](const marrowby::CoderProfile& profile, const marrowby::StatusSink&,
                       const std::stop_token&) {
                started << QString::fromUtf8(profile.gameName.data(),
                                             qsizetype(profile.gameName.size()));
            },
            96.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* target = child<QWidget>(window, focus.toLatin1());
        target->setFocus(Qt::TabFocusReason);
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        if (game.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(finished.count(), 0);
            QVERIFY(started.isEmpty());
        } else {
            QVERIFY(finished.count() == 1 || finished.wait(5000));
            QCOMPARE(started, QStringList{game});
            QCOMPARE(QApplication::focusWidget(), target);  // ready for the next press
        }
    }

    // The focus frame shows on Command1 from the start, before any Tab: the
    // style draws it when both of these states are set.
    void focusFrameFromTheStart() {
        CoderWindow window(idleJob(), 96.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* command1 = child<QPushButton>(window, "Command1");
        QStyleOptionButton option;
        option.initFrom(command1);
        QVERIFY(option.state.testFlag(QStyle::State_HasFocus));
        QVERIFY(option.state.testFlag(QStyle::State_KeyboardFocusChange));
    }

    // What a screen reader is told of each control.
    void accessibleNamesAndDescriptions_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        const QString writes =
            "Writes the %1 record files, %2 characters a record, from the "
            "source files in the folder shown in the status box";
        QTest::newRow("Command1") << "Command1" << int(QAccessible::Button)
                                  << "Code files for Morvale 2" << writes.arg("Morvale 2").arg(392);
        QTest::newRow("Command2") << "Command2" << int(QAccessible::Button)
                                  << "Code files for Quendric" << writes.arg("Quendric").arg(380);
        QTest::newRow("Command3") << "Command3" << int(QAccessible::Button)
                                  << "Code files for Jessamar" << writes.arg("Jessamar").arg(427);
        QTest::newRow("Text1") << "Text1" << int(QAccessible::EditableText) << "Status"
                               << "The records coded so far, then the summary; while empty, the "
                                  "folder a press codes";
        QTest::newRow("Form1") << "Form1" << int(QAccessible::Client) << "Skarnveld File Coder"
                               << "";
    }

    void accessibleNamesAndDescriptions() {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        CoderWindow window(idleJob(), 96.0);
        window.show();
        QWidget* widget = control == "Form1" ? &window : child<QWidget>(window, control.toLatin1());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible != nullptr);
        QCOMPARE(int(accessible->role()), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(accessible->text(QAccessible::Description), description);
    }

    // The window's icon is the installed icons' drawing: the same picture at
    // each size the icon theme gets.
    void windowIconIsTheInstalledDrawing_data() {
        QTest::addColumn<int>("size");
        for (const int size : {16, 32, 48, 64, 128, 256}) QTest::addRow("%d", size) << size;
    }

    void windowIconIsTheInstalledDrawing() {
        QFETCH(int, size);
        CoderWindow window(idleJob(), 96.0);
        const QImage shown = window.windowIcon()
                                 .pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        const QImage installed = QImage(QString(MARROWBY_ICON_DIR "/%1x%1/marrowby.png").arg(size))
                                     .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(installed.size(), QSize(size, size));
        QCOMPARE(shown.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor a = shown.pixelColor(x, y);
                const QColor b = installed.pixelColor(x, y);
                QVERIFY2(qAbs(a.alpha() - b.alpha()) <= 2 && qAbs(a.red() - b.red()) <= 2 &&
                             qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2,
                         qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                opaque += a.alpha() == 255;
            }
        }
        QVERIFY(opaque > size * size / 4);  // a picture, not an empty square
    }

    void eachButtonCodesItsGame_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("game");
        QTest::addColumn<int>("width");
        QTest::newRow("Command1") << "Command1"
                                  << "Morvale 2" << 392;
        QTest::newRow("Command2") << "Command2"
                                  << "Quendric" << 380;
        QTest::newRow("Command3") << "Command3"
                                  << "Jessamar" << 427;
    }

    void eachButtonCodesItsGame() {
        QFETCH(QString, button);
        QFETCH(QString, game);
        QFETCH(int, width);
        const fs::path dir =
            fs::temp_directory_path() /
            ("coder-window-" + std::to_string(::getpid()) + "-" + button.toStdString());
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "platoon00.oob", std::ios::binary) << "one\r\ntwo\r\n";
        std::ofstream(dir / "Weapon.pdt", std::ios::binary) << "sword";

        CoderWindow window(
            [dir](const marrowby::CoderProfile& profile, const marrowby::StatusSink& status,
                  const std::stop_token& stop) { marrowby::codeFiles(profile, status, dir, stop); },
            96.0);
        window.show();
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        text1->setText("typed by the user");
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        QTest::mouseClick(child<QWidget>(window, button.toLatin1().constData()), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        QCOMPARE(text1->text(), "  3 lines coded for " + game);
        QCOMPARE(fs::file_size(dir / "platoon00.obx"), std::uintmax_t(2 * (width + 2)));
        QCOMPARE(fs::file_size(dir / "weapon.pdx"), std::uintmax_t(width + 2));
        fs::remove_all(dir);
    }

    // While a conversion runs the window repaints and shows the count, the
    // buttons start nothing, and the summary comes last.
    void buttonsInertWhileCoding() {
        HeldJob held;
        CoderWindow window(held.job(), 96.0);
        ReleaseOnExit guard(held);
        window.show();
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QTest::mouseClick(child<QWidget>(window, "Command1"), Qt::LeftButton);
        QTRY_COMPARE(text1->text(), QString("Code Lines :  1"));
        QVERIFY(window.isCoding());
        for (const char* name : {"Command1", "Command2", "Command3"}) {
            QVERIFY2(!child<QWidget>(window, name)->isEnabled(), name);
            QTest::mouseClick(child<QWidget>(window, name), Qt::LeftButton);
        }
        QTest::qWait(100);
        QCOMPARE(held.starts.load(), 1);
        QCOMPARE(text1->text(), QString("Code Lines :  1"));

        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        held.release();
        QVERIFY(finished.wait(5000));
        QCOMPARE(text1->text(), QString("  1 lines coded for Morvale 2"));
        for (const char* name : {"Command1", "Command2", "Command3"}) {
            QVERIFY2(child<QWidget>(window, name)->isEnabled(), name);
        }
        QTest::mouseClick(child<QWidget>(window, "Command2"), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QCOMPARE(held.starts.load(), 2);
        QCOMPARE(text1->text(), QString("  1 lines coded for Quendric"));
    }

    // The count keeps moving while records are written, not just the first
    // one and the summary.
    void countKeepsUpWhileCoding() {
        HeldJob held(HeldJob::Counts::untilReleased);
        CoderWindow window(held.job(), 96.0);
        ReleaseOnExit guard(held);
        window.show();
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QStringList shown;
        connect(text1, &QLineEdit::textChanged, [&shown](const QString& text) { shown << text; });
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        QTest::mouseClick(child<QWidget>(window, "Command2"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(countIn(text1->text()) > 1, 5000);
        held.release();
        QVERIFY(finished.wait(5000));
        QVERIFY(shown.size() >= 2);
        QVERIFY(shown.back().endsWith(" lines coded for Quendric"));
        int last = 0;
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            QVERIFY2(countIn(shown[i]) > last, qPrintable(shown.join(" | ")));
            last = countIn(shown[i]);
        }
    }

    // A source that stalls after ten records: the window shows the tenth
    // while it waits, not an older count.
    void countShownWhileTheSourceStalls() {
        HeldJob held(HeldJob::Counts::ten);
        CoderWindow window(held.job(), 96.0);
        ReleaseOnExit guard(held);
        window.show();
        QLineEdit* text1 = child<QLineEdit>(window, "Text1");
        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        QTest::mouseClick(child<QWidget>(window, "Command1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString("Code Lines :  10"), 2000);
        QVERIFY(window.isCoding());
        held.release();
        QVERIFY(finished.wait(5000));
        QCOMPARE(text1->text(), QString("  10 lines coded for Morvale 2"));
    }

    // Closing during a run closes the window at once and stops the
    // conversion at its next record; one stuck in a read is waited for only
    // as long as the caller's grace.
    void closingStopsTheConversion_data() {
        QTest::addColumn<bool>("heedsStop");
        QTest::newRow("stops at the next record") << true;
        QTest::newRow("stuck in a read") << false;
    }

    void closingStopsTheConversion() {
        QFETCH(bool, heedsStop);
        HeldJob held(HeldJob::Counts::untilReleased, heedsStop);
        CoderWindow window(held.job(), 96.0);
        ReleaseOnExit guard(held);
        window.show();
        QTest::mouseClick(child<QWidget>(window, "Command3"), Qt::LeftButton);
        QTRY_VERIFY(countIn(child<QLineEdit>(window, "Text1")->text()) > 0);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        if (heedsStop) {
            QVERIFY(window.waitForCoding(std::chrono::seconds(5)));
            QVERIFY(held.stopped.load());
            QTRY_VERIFY(!window.isCoding());
        } else {
            QVERIFY(!window.waitForCoding(std::chrono::milliseconds(50)));
            QVERIFY(window.isCoding());
        }
        QVERIFY(!held.finished.load());
    }
};

QTEST_MAIN(CoderWindowTest)
#include "coder_window_test.moc"
