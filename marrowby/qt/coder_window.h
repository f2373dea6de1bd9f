// The coder's one window: a heading, a button per game and a text box that
// shows the conversion's status texts.
#pragma once

#include "latest_status.h"
#include "record_coder.h"

#include <QRect>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QShowEvent;
class QThread;
class QTimer;

// Converts a size or position in twips (1/1440 inch) to pixels at `dpi`.
int twipsToPixels(int twips, qreal dpi);
QRect twipsToPixels(int left, int top, int width, int height, qreal dpi);

// The conversion a button starts; by default codeFiles on the window's folder.
// It should end soon after the stop token asks it to (closing the window).
using CodingJob = std::function<void(const marrowby::CoderProfile&, const marrowby::StatusSink&,
                                     const std::stop_token&)>;

class CoderWindow : public QWidget {
    Q_OBJECT

public:
    // `dpi` defaults to the screen's logical DPI.
    explicit CoderWindow(CodingJob job = {}, std::optional<qreal> dpi = {},
                         QWidget* parent = nullptr);
    ~CoderWindow() override;

    bool isCoding() const { return worker_ != nullptr; }
    // After the window has closed: waits up to `grace` for a stopped
    // conversion to end; false if it still runs (a source stalled in a read).
    bool waitForCoding(std::chrono::milliseconds grace);

    // The folder a press codes: the current folder until another is set,
    // dropped on the window or chosen with Ctrl+O. Not changed while coding
    // (returns false then).
    const std::filesystem::path& folder() const { return folder_; }
    bool setFolder(const std::filesystem::path& folder);
    // The platform's folder chooser, on Ctrl+O.
    void chooseFolder();

signals:
    void codingFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void showLatestStatus();
    void finishCoding();

private:
    void startCoding(const marrowby::CoderProfile& profile);
    void setButtonsEnabled(bool enabled);
    void showStatus(const QString& text);
    void showFolder();
    void updateToolTip();
    std::optional<std::filesystem::path> droppedFolder(const QMimeData* data) const;

    CodingJob job_;
    std::filesystem::path folder_;
    std::filesystem::path codingFolder_;  // folder_ as the running conversion found it
    QString placeholder_;                 // Text1's hint in full, before any eliding
    QLabel* label1_;
    QPushButton* command1_;
    QPushButton* command2_;
    QPushButton* command3_;
    QLineEdit* text1_;
    QTimer* statusTimer_;
    QThread* worker_ = nullptr;
    QWidget* focusBeforeCoding_ = nullptr;
    std::stop_source stop_;
    marrowby::LatestStatus latest_;
};
