#include "coder_window.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr qreal kTwipsPerInch = 1440.0;
// Often enough to follow the count by eye, seldom enough to cost nothing.
constexpr int kStatusIntervalMs = 40;

qreal screenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

// The window's icon, from the program's one drawing of it, sharp at each
// size a desktop asks for.
QIcon coderIcon() {
    QSvgRenderer renderer(QStringLiteral(":/icons/marrowby.svg"));
    QIcon icon;
    if (!renderer.isValid()) return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QString displayName(const fs::path& path) { return QFile::decodeName(path.native().c_str()); }

// A folder as the user reads it in the hint: the home folder as "~".
QString hintName(const fs::path& path) {
    const QString name = displayName(path);
    const QString home = QDir::homePath();
    if (home.size() > 1 && (name == home || name.startsWith(home + QLatin1Char('/')))) {
        return QLatin1Char('~') + name.mid(home.size());
    }
    return name;
}

fs::path pathOf(const QString& name) { return fs::path(QFile::encodeName(name).toStdString()); }

// The width that Text1 has for its text, inside the frame and margins.
int textWidth(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    constexpr int kLineEditSideMargin = 2;  // QLineEdit's own, on each side
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditSideMargin;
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
               : CodingJob([this](const marrowby::CoderProfile& profile,
                                  const marrowby::StatusSink& status, const std::stop_token& stop) {
                     marrowby::codeFiles(profile, status, codingFolder_, stop);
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
    // Return and Enter press the focused button, as in a dialogue.
    for (QPushButton* button : {command1_, command2_, command3_}) button->setAutoDefault(true);

    // What a screen reader says of each control.
    for (const auto& [button, profile] :
         {std::pair{command1_, &marrowby::kMorvale2Profile},
          std::pair{command2_, &marrowby::kQuendricProfile},
          std::pair{command3_, &marrowby::kJessamarProfile}}) {
        const QString game = QString::fromUtf8(profile->gameName.data(),
                                               static_cast<qsizetype>(profile->gameName.size()));
        button->setAccessibleName(tr("Code files for %1").arg(game));
        button->setAccessibleDescription(
            tr("Writes the %1 record files, %2 characters a record, from the source files "
               "in the folder shown in the status box")
                .arg(game)
                .arg(profile->recordWidth));
    }
    text1_->setAccessibleName(tr("Status"));
    text1_->setAccessibleDescription(
        tr("The records coded so far, then the summary; while empty, the folder a press codes"));

    // A folder dropped anywhere on the window, Text1 included, is the folder
    // to code; other drops on Text1 stay ordinary text drops.
    setAcceptDrops(true);
    text1_->installEventFilter(this);
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, &CoderWindow::chooseFolder);
    connect(text1_, &QLineEdit::textChanged, this, &CoderWindow::updateToolTip);
    std::error_code error;
    folder_ = fs::current_path(error);
    showFolder();

    connect(command1_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kMorvale2Profile); });
    connect(command2_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kQuendricProfile); });
    connect(command3_, &QPushButton::clicked, this,
            [this] { startCoding(marrowby::kJessamarProfile); });

    statusTimer_->setInterval(kStatusIntervalMs);
    connect(statusTimer_, &QTimer::timeout, this, &CoderWindow::showLatestStatus);
}

CoderWindow::~CoderWindow() {
    if (worker_ != nullptr) {
        stop_.request_stop();
        worker_->wait();
    }
}

bool CoderWindow::waitForCoding(std::chrono::milliseconds grace) {
    return worker_ == nullptr || worker_->wait(QDeadlineTimer(grace));
}

void CoderWindow::startCoding(const marrowby::CoderProfile& profile) {
    if (worker_ != nullptr) return;  // all profiles write the same files
    focusBeforeCoding_ = focusWidget();
    codingFolder_ = folder_;
    setButtonsEnabled(false);
    stop_ = std::stop_source();
    worker_ = QThread::create([this, profile, stop = stop_.get_token()] {
        job_(profile, [this](std::string_view text) { latest_.offer(text); }, stop);
    });
    worker_->setParent(this);
    connect(worker_, &QThread::finished, this, &CoderWindow::finishCoding);
    statusTimer_->start();
    worker_->start();
}

void CoderWindow::showLatestStatus() {
    if (const std::optional<std::string_view> text = latest_.take()) {
        showStatus(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
    }
}

// The count and the game come first in a status text: keep the start in
// view, and the whole text in the tooltip when it is cut off.
void CoderWindow::showStatus(const QString& text) {
    text1_->setText(text);
    text1_->setCursorPosition(0);
}

void CoderWindow::updateToolTip() {
    const QString shown = text1_->text().isEmpty() ? placeholder_ : text1_->text();
    const bool fits = text1_->fontMetrics().horizontalAdvance(shown) <= textWidth(text1_);
    text1_->setToolTip(fits ? QString() : shown);
}

// Show the focus frame from the start, not only after the first Tab: the
// window is worked from the keyboard as much as with the mouse. Showing the
// window clears the flag, so it is set once the window is shown.
void CoderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

bool CoderWindow::setFolder(const fs::path& folder) {
    if (isCoding()) return false;
    folder_ = folder;
    showFolder();
    return true;
}

// Text1's hint names the folder; a long one loses its middle, not its end.
void CoderWindow::showFolder() {
    placeholder_ = tr("Folder: %1").arg(hintName(folder_));
    text1_->setPlaceholderText(
        text1_->fontMetrics().elidedText(placeholder_, Qt::ElideMiddle, textWidth(text1_)));
    updateToolTip();
}

void CoderWindow::chooseFolder() {
    if (isCoding()) return;
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Folder to code"), displayName(folder_));
    if (!chosen.isEmpty()) setFolder(pathOf(chosen));
}

std::optional<fs::path> CoderWindow::droppedFolder(const QMimeData* data) const {
    if (isCoding() || data == nullptr || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    fs::path folder = pathOf(urls.front().toLocalFile());
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return folder;
}

void CoderWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFolder(event->mimeData())) event->acceptProposedAction();
}

void CoderWindow::dropEvent(QDropEvent* event) {
    if (std::optional<fs::path> folder = droppedFolder(event->mimeData())) {
        setFolder(*folder);
        event->acceptProposedAction();
    }
}

bool CoderWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text1_) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (droppedFolder(static_cast<QDropEvent*>(event)->mimeData())) {
                static_cast<QDropEvent*>(event)->acceptProposedAction();
                return true;
            }
            break;
        case QEvent::Drop:
            if (droppedFolder(static_cast<QDropEvent*>(event)->mimeData())) {
                dropEvent(static_cast<QDropEvent*>(event));
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CoderWindow::finishCoding() {
    statusTimer_->stop();
    showLatestStatus();  // the summary
    worker_->deleteLater();
    worker_ = nullptr;
    setButtonsEnabled(true);
    if (focusBeforeCoding_ != nullptr) focusBeforeCoding_->setFocus();
    emit codingFinished();
}

void CoderWindow::closeEvent(QCloseEvent* event) {
    // A running conversion stops at its next record: the record file under
    // way is discarded, the ones finished stay.
    if (worker_ != nullptr) stop_.request_stop();
    event->accept();
}

void CoderWindow::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : {command1_, command2_, command3_}) button->setEnabled(enabled);
}
