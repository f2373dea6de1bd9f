// The coder window on Qt's offscreen platform.
#include "coder_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A conversion that hands out running counts and then waits until the test
// lets it finish with its summary: one count, ten counts, or a count every
// millisecond for as long as it is held.
class HeldJob {
public:
    enum class Counts { one, ten, untilReleased };
    explicit HeldJob(Counts counts = Counts::one) : counts_(counts) {}

    CodingJob job() {
        return [this](const marrowby::CoderProfile& profile, const marrowby::StatusSink& status) {
            ++starts;
            int count = 0;
            const auto next = [&] { status("Code Lines :  " + std::to_string(++count)); };
            if (counts_ == Counts::untilReleased) {
                while (!isReleased()) {
                    next();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else {
                for (const int last = counts_ == Counts::one ? 1 : 10; count < last;) next();
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return release_; });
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

private:
    bool isReleased() {
        const std::lock_guard lock(mutex_);
        return release_;
    }

    Counts counts_;
    std::mutex mutex_;
    std::condition_variable released_;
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
    return [](const marrowby::CoderProfile&, const marrowby::StatusSink&) {};
}

template <typename T>
T* child(QWidget& window, const char* name) {
    return window.findChild<T*>(name);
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
        const auto pixels = [dpi](int twips) { return qRound(twips * dpi / 1440.0); };
        const auto rect = [&](int left, int top, int width, int height) {
            return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
        };
        QCOMPARE(window.geometry(), rect(2745, 1695, 4815, 2370));
        QCOMPARE(child<QWidget>(window, "Command1")->geometry(), rect(240, 840, 1215, 495));
        QCOMPARE(child<QWidget>(window, "Command2")->geometry(), rect(1800, 840, 1215, 495));
        QCOMPARE(child<QWidget>(window, "Command3")->geometry(), rect(3360, 840, 1215, 495));
        QCOMPARE(child<QWidget>(window, "Text1")->geometry(), rect(240, 1920, 4335, 285));
        // The heading stays centred in its box, widened only for a wider font.
        const QRect label = child<QWidget>(window, "Label1")->geometry();
        QVERIFY(qAbs(label.center().x() - rect(1560, 120, 1695, 375).center().x()) <= 1);
        QCOMPARE(label.top(), pixels(120));
        QVERIFY(label.width() >= pixels(1695));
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

    void eachButtonCodesItsGame_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("game");
        QTest::addColumn<int>("width");
        QTest::newRow("Command1") << "Command1" << "Morvale 2" << 392;
        QTest::newRow("Command2") << "Command2" << "Quendric" << 380;
        QTest::newRow("Command3") << "Command3" << "Jessamar" << 427;
    }

    void eachButtonCodesItsGame() {
        QFETCH(QString, button);
        QFETCH(QString, game);
        QFETCH(int, width);
        const fs::path dir = fs::temp_directory_path() /
                             ("coder-window-" + std::to_string(::getpid()) + "-" +
                              button.toStdString());
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "platoon00.oob", std::ios::binary) << "one\r\ntwo\r\n";
        std::ofstream(dir / "Weapon.pdt", std::ios::binary) << "sword";

        CoderWindow window(
            [dir](const marrowby::CoderProfile& profile, const marrowby::StatusSink& status) {
                marrowby::codeFiles(profile, status, dir);
            },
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
            QTest::mouseClick(child<QWidget>(window, name), Qt::LeftButton);
        }
        QTest::qWait(100);
        QCOMPARE(held.starts.load(), 1);
        QCOMPARE(text1->text(), QString("Code Lines :  1"));

        QSignalSpy finished(&window, &CoderWindow::codingFinished);
        held.release();
        QVERIFY(finished.wait(5000));
        QCOMPARE(text1->text(), QString("  1 lines coded for Morvale 2"));
        QVERIFY(child<QWidget>(window, "Command2")->isEnabled());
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

    void closingWaitsForTheConversion() {
        HeldJob held;
        CoderWindow window(held.job(), 96.0);
        ReleaseOnExit guard(held);
        window.show();
        QTest::mouseClick(child<QWidget>(window, "Command3"), Qt::LeftButton);
        QTRY_VERIFY(held.starts.load() == 1);
        window.close();
        QVERIFY(window.isVisible());
        held.release();
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(held.finished.load());
    }
};

QTEST_MAIN(CoderWindowTest)
#include "coder_window_test.moc"
