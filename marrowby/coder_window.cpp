/*
 * Builds a window of fixed layout whose buttons each run a conversion on a worker thread.
 * startCoding hands the job to a new QThread; the job's status texts go into `latest_`, and a
 * timer on the window's own thread moves them into the text box. `worker_` is non-null from the
 * start of a conversion until finishCoding clears it, and meanwhile it blocks a second start and
 * puts off closing. finishCoding then shows the last text, frees the buttons and carries out a
 * close that was asked for in between.
 */
#include "coder_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

constexpr qreal kTwipsPerInch = 1440.0;
// Often enough to follow the count by eye, seldom enough to cost nothing.
constexpr int kStatusIntervalMs = 40;

// Without a screen 96 dpi is assumed, which makes a pixel 15 twips.
qreal screenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

// The window's icon: a record card with its fixed-width lines.
QIcon coderIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 60, 110), 2));
    painter.setBrush(QColor(235, 225, 190));
    painter.drawRoundedRect(QRectF(3, 5, 26, 22), 3, 3);
    painter.setPen(QPen(QColor(120, 40, 30), 2));
    for (int y = 11; y <= 22; y += 5) painter.drawLine(8, y, 24, y);
    return QIcon(pixmap);
}

}  // namespace

int twipsToPixels(int twips, qreal dpi) {
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QRect twipsToPixels(int left, int top, int width, int height, qreal dpi) {
    return {twipsToPixels(left, dpi), twipsToPixels(top, dpi), twipsToPixels(width, dpi),
            twipsToPixels(height, dpi)};
}

CoderWindow::CoderWindow(CodingJob job, std::optional<qreal> dpi, QWidget* parent)
    : QWidget(parent),
      job_(job ? std::move(job)
               : CodingJob([](const marrowby::CoderProfile& profile,
                              const marrowby::StatusSink& status) {
                     marrowby::codeFiles(profile, status);
                 })),
      label1_(new QLabel(tr("Code files for"), this)),
      command1_(new QPushButton(tr("Morvale 2"), this)),
      command2_(new QPushButton(tr("Quendric"), this)),
      command3_(new QPushButton(tr("Jessamar"), this)),
      text1_(new QLineEdit(this)),
      statusTimer_(new QTimer(this)) {
    const qreal pixelsPerInch = dpi.value_or(screenDpi());
    const auto place = [pixelsPerInch](QWidget* widget, int left, int top, int width,
                                       int height) {
        widget->setGeometry(twipsToPixels(left, top, width, height, pixelsPerInch));
    };

    setObjectName("Form1");
    setWindowTitle(tr("Skarnveld File Coder"));
    setWindowIcon(coderIcon());
    // The window's own box is a position on the screen; the boxes placed below are relative to the
    // window.
    place(this, 2745, 1695, 4815, 2370);
    setCursor(Qt::CrossCursor);

    label1_->setObjectName("Label1");
    QFont labelFont("MS Sans Serif");
    labelFont.setStyleHint(QFont::SansSerif);
    labelFont.setPointSizeF(13.5);
    labelFont.setWeight(QFont::Normal);
    label1_->setFont(labelFont);
    place(label1_, 1560, 120, 1695, 375);
    // A fallback font may be wider than the heading's box: widen the box
    // about its centre rather than cut the heading short.
    label1_->setAlignment(Qt::AlignCenter);
    // At 96 dpi the box starts at 104 and is 113 wide, with its centre at 160. A heading that
    // needs 141 pixels then starts at 160 - 70 = 90.
    if (const int needed = label1_->sizeHint().width(); needed > label1_->width()) {
        const QRect box = label1_->geometry();
        label1_->setGeometry(box.center().x() - needed / 2, box.y(), needed, box.height());
    }

    command1_->setObjectName("Command1");
    command2_->setObjectName("Command2");
    command3_->setObjectName("Command3");
    place(command1_, 240, 840, 1215, 495);
    place(command2_, 1800, 840, 1215, 495);
    place(command3_, 3360, 840, 1215, 495);

    text1_->setObjectName("Text1");
    place(text1_, 240, 1920, 4335, 285);

    // Children take the window's cross-hair unless given their own pointer.
    label1_->setCursor(Qt::ArrowCursor);
    for (QPushButton* button : {command1_, command2_, command3_}) button->setCursor(Qt::ArrowCursor);
    text1_->setCursor(Qt::IBeamCursor);

    setTabOrder(command1_, command2_);
    setTabOrder(command2_, command3_);
    setTabOrder(command3_, text1_);
    command1_->setFocus();

    connect(command1_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kMorvale2Profile); });
    connect(command2_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kQuendricProfile); });
    connect(command3_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kJessamarProfile); });

    // Only the interval is set here; the timer runs from startCoding to finishCoding.
    statusTimer_->setInterval(kStatusIntervalMs);
    connect(statusTimer_, &QTimer::timeout, this, &CoderWindow::showLatestStatus);
}

// The worker uses `job_` and `latest_` through `this`, so the wait has to come before the members
// are destroyed. It blocks the calling thread until the job returns.
CoderWindow::~CoderWindow() {
    // A conversion is never cut short: its record files are finished first.
    if (worker_ != nullptr) worker_->wait();
}

void CoderWindow::startCoding(const marrowby::CoderProfile& profile) {
    if (worker_ != nullptr) return;  // all profiles write the same files
    // Noted before the buttons are disabled, because disabling the focused button takes the focus
    // away from it.
    focusBeforeCoding_ = focusWidget();
    setButtonsEnabled(false);
    // The profile is captured by copy, since the thread runs on after this call returns. The sink
    // only offers text to `latest_`, because widgets may be used from the GUI thread alone.
    worker_ = QThread::create([this, profile] {
        job_(profile, [this](std::string_view text) { latest_.offer(text); });
    });
    worker_->setParent(this);
    // Connected before the start so that even a very short job cannot finish unnoticed. The window
    // is the receiver, so finishCoding runs on the window's thread.
    connect(worker_, &QThread::finished, this, &CoderWindow::finishCoding);
    statusTimer_->start();
    worker_->start();
}

void CoderWindow::showLatestStatus() {
    // With no text to take, the box keeps what it shows.
    if (const std::optional<std::string_view> text = latest_.take()) {
        text1_->setText(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
    }
}

void CoderWindow::finishCoding() {
    statusTimer_->stop();
    showLatestStatus();  // the summary
    // Deleted later, from the event loop, because this slot is called for the thread object's own
    // signal.
    worker_->deleteLater();
    // Cleared before the signal and the close below: listeners then see isCoding() as false, and
    // closeEvent accepts.
    worker_ = nullptr;
    setButtonsEnabled(true);
    // Comes after the buttons are enabled again, as a disabled widget cannot take the focus. The
    // pointer is null when nothing in the window had it.
    if (focusBeforeCoding_ != nullptr) focusBeforeCoding_->setFocus();
    emit codingFinished();
    if (closeWhenFinished_) close();
}

void CoderWindow::closeEvent(QCloseEvent* event) {
    if (worker_ != nullptr) {
        // Let the running conversion finish its record files, then close.
        closeWhenFinished_ = true;
        // Ignoring the event keeps the window open; finishCoding calls close() again once
        // `worker_` is null.
        event->ignore();
        return;
    }
    event->accept();
}

void CoderWindow::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : {command1_, command2_, command3_}) button->setEnabled(enabled);
}
