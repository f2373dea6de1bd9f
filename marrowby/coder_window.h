// The coder's one window: a heading, a button per game and a text box that
// shows the conversion's status texts.
#pragma once

#include "latest_status.h"
#include "record_coder.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;

// Converts a size or position in twips (1/1440 inch) to pixels at `dpi`.
int twipsToPixels(int twips, qreal dpi);
QRect twipsToPixels(int left, int top, int width, int height, qreal dpi);

// The conversion a button starts; by default codeFiles on the current folder.
using CodingJob =
    std::function<void(const marrowby::CoderProfile&, const marrowby::StatusSink&)>;

class CoderWindow : public QWidget {
    Q_OBJECT

public:
    // `dpi` defaults to the screen's logical DPI.
    explicit CoderWindow(CodingJob job = {}, std::optional<qreal> dpi = {},
                         QWidget* parent = nullptr);
    ~CoderWindow() override;

    bool isCoding() const { return worker_ != nullptr; }

signals:
    void codingFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void showLatestStatus();
    void finishCoding();

private:
    void startCoding(const marrowby::CoderProfile& profile);
    void setButtonsEnabled(bool enabled);

    CodingJob job_;
    QLabel* label1_;
    QPushButton* command1_;
    QPushButton* command2_;
    QPushButton* command3_;
    QLineEdit* text1_;
    QTimer* statusTimer_;
    QThread* worker_ = nullptr;
    QWidget* focusBeforeCoding_ = nullptr;
    bool closeWhenFinished_ = false;
    marrowby::LatestStatus latest_;
};
