// The coder's one window: a heading, a button per game and a text box that
// shows the conversion's status texts.
#pragma once

#include "coder_form.h"
#include "latest_status.h"
#include "record_coder.h"

#include <QWidget>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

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
    // dropped on the window or chosen with Ctrl+O; `file`, when given, the
    // file it was found by (its name alone), which the hint names until
    // then. Not changed while coding (returns false then).
    const std::filesystem::path& folder() const { return folder_; }
    bool setFolder(const std::filesystem::path& folder, const std::filesystem::path& file = {});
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
    // Each game's button with the form's description of it.
    std::array<std::pair<QPushButton*, const marrowby::form::GameButton*>, 3> gameButtons() const;
    void startCoding(const marrowby::CoderProfile& profile);
    void setButtonsEnabled(bool enabled);
    void showStatus(const QString& text);
    void showFolder();
    void updateToolTip();
    std::optional<std::filesystem::path> droppedFolder(const QMimeData* mime) const;

    CodingJob job_;
    std::filesystem::path folder_;
    std::filesystem::path file_;          // the file folder_ was found by, if any
    std::filesystem::path codingFolder_;  // folder_ as the running conversion found it
    QString placeholder_;                 // the status box's hint in full, before any eliding
    QLabel* heading_;                     // Label1
    QPushButton* morvale2Button_;         // Command1
    QPushButton* quendricButton_;         // Command2
    QPushButton* jessamarButton_;         // Command3
    QLineEdit* statusBox_;                // Text1
    QTimer* statusTimer_;
    QThread* worker_ = nullptr;
    QWidget* focusBeforeCoding_ = nullptr;
    std::stop_source stop_;
    marrowby::LatestStatus latest_;
};
