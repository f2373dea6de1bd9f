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

#include <system_error>

namespace fs = std::filesystem;
namespace form = marrowby::form;

namespace {

QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect pixelBox(const form::Box& box, qreal dpi) {
    return {form::twipsToPixels(box.left, dpi), form::twipsToPixels(box.top, dpi),
            form::twipsToPixels(box.width, dpi), form::twipsToPixels(box.height, dpi)};
}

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

// The width that the status box has for its text, inside the frame and margins.
int textWidth(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    constexpr int kLineEditSideMargin = 2;  // QLineEdit's own, on each side
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditSideMargin;
}

}  // namespace

CoderWindow::CoderWindow(CodingJob job, std::optional<qreal> dpi, QWidget* parent)
    : QWidget(parent),
      job_(job ? std::move(job)
               : CodingJob([this](const marrowby::CoderProfile& profile,
                                  const marrowby::StatusSink& status, const std::stop_token& stop) {
                     // Stopped by the window's closing, a run shows no summary: what
                     // it would have named goes on standard error.
                     const marrowby::CodingResult result =
                         marrowby::codeFiles(profile, status, codingFolder_, stop);
                     if (result.stopped && !result.stopNote.empty())
                         sys::writeStandardError(marrowby::stopMessage(result.stopNote));
                 })),
      heading_(new QLabel(qtText(form::kHeading.text), this)),
      morvale2Button_(new QPushButton(qtText(form::kMorvale2Button.control.text), this)),
      quendricButton_(new QPushButton(qtText(form::kQuendricButton.control.text), this)),
      jessamarButton_(new QPushButton(qtText(form::kJessamarButton.control.text), this)),
      statusBox_(new QLineEdit(this)),
      statusTimer_(new QTimer(this)) {
    const qreal pixelsPerInch = dpi.value_or(screenDpi());
    const auto place = [pixelsPerInch](QWidget* widget, const form::Box& box) {
        widget->setGeometry(pixelBox(box, pixelsPerInch));
    };

    setObjectName(qtText(form::kForm.objectName));
    setWindowTitle(qtText(form::kForm.text));
    setWindowIcon(coderIcon());
    place(this, form::kForm.box);
    setCursor(Qt::CrossCursor);

    heading_->setObjectName(qtText(form::kHeading.objectName));
    QFont headingFont(qtText(form::kHeadingFontFace));
    headingFont.setStyleHint(QFont::SansSerif);
    headingFont.setPointSizeF(form::kHeadingTenthsOfPoint / 10.0);
    headingFont.setWeight(QFont::Normal);
    heading_->setFont(headingFont);
    place(heading_, form::kHeading.box);
    // A fallback font may be wider than the heading's box: widen the box
    // about its centre rather than cut the heading short.
    heading_->setAlignment(Qt::AlignCenter);
    if (const int needed = heading_->sizeHint().width(); needed > heading_->width()) {
        const QRect box = heading_->geometry();
        heading_->setGeometry(box.center().x() - needed / 2, box.y(), needed, box.height());
    }

    for (const auto& [button, description] : gameButtons()) {
        button->setObjectName(qtText(description->control.objectName));
        place(button, description->control.box);
    }

    statusBox_->setObjectName(qtText(form::kStatusBox.objectName));
    place(statusBox_, form::kStatusBox.box);

    // Children take the window's cross-hair unless given their own pointer.
    heading_->setCursor(Qt::ArrowCursor);
    for (const auto& [button, description] : gameButtons()) button->setCursor(Qt::ArrowCursor);
    statusBox_->setCursor(Qt::IBeamCursor);

    setTabOrder(morvale2Button_, quendricButton_);
    setTabOrder(quendricButton_, jessamarButton_);
    setTabOrder(jessamarButton_, statusBox_);
    morvale2Button_->setFocus();
    // Return and Enter press the focused button, as in a dialogue.
    for (const auto& [button, description] : gameButtons()) button->setAutoDefault(true);

    // What a screen reader says of each control.
    for (const auto& [button, description] : gameButtons()) {
        button->setAccessibleName(qtText(form::accessibleName(*description)));
        button->setAccessibleDescription(qtText(form::accessibleDescription(*description)));
    }
    statusBox_->setAccessibleName(qtText(form::kStatusBoxName));
    statusBox_->setAccessibleDescription(qtText(form::kStatusBoxDescription));

    // A folder dropped anywhere on the window, the status box included, is
    // the folder to code; other drops on the box stay ordinary text drops.
    setAcceptDrops(true);
    statusBox_->installEventFilter(this);
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, &CoderWindow::chooseFolder);
    connect(statusBox_, &QLineEdit::textChanged, this, &CoderWindow::updateToolTip);
    std::error_code error;
    folder_ = fs::current_path(error);
    showFolder();

    for (const auto& [button, description] : gameButtons()) {
        connect(button, &QPushButton::clicked, this,
                [this, profile = description->profile] { startCoding(*profile); });
    }

    statusTimer_->setInterval(form::kStatusInterval);
    connect(statusTimer_, &QTimer::timeout, this, &CoderWindow::showLatestStatus);
}

std::array<std::pair<QPushButton*, const form::GameButton*>, 3> CoderWindow::gameButtons() const {
    return {{{morvale2Button_, &form::kMorvale2Button},
             {quendricButton_, &form::kQuendricButton},
             {jessamarButton_, &form::kJessamarButton}}};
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
        job_(
            profile, [this](std::string_view text) { latest_.offer(text); }, stop);
    });
    worker_->setParent(this);
    connect(worker_, &QThread::finished, this, &CoderWindow::finishCoding);
    statusTimer_->start();
    worker_->start();
}

void CoderWindow::showLatestStatus() {
    if (const std::optional<std::string_view> text = latest_.take()) {
        showStatus(qtText(*text));
    }
}

// The count and the game come first in a status text: keep the start in
// view, and the whole text in the tooltip when it is cut off.
void CoderWindow::showStatus(const QString& text) {
    statusBox_->setText(text);
    statusBox_->setCursorPosition(0);
}

void CoderWindow::updateToolTip() {
    const QString shown = statusBox_->text().isEmpty() ? placeholder_ : statusBox_->text();
    const bool fits = statusBox_->fontMetrics().horizontalAdvance(shown) <= textWidth(statusBox_);
    statusBox_->setToolTip(fits ? QString() : shown);
}

// Show the focus frame from the start, not only after the first Tab: the
// window is worked from the keyboard as much as with the mouse. Showing the
// window clears the flag, so it is set once the window is shown.
void CoderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

bool CoderWindow::setFolder(const fs::path& folder, const fs::path& file) {
    if (isCoding()) return false;
    folder_ = folder;
    file_ = file;
    showFolder();
    return true;
}

// The status box's hint names the folder; a long one loses its middle, not
// its end, and the hint's start stays whole where it fits.
void CoderWindow::showFolder() {
    const QString start = qtText(
        form::folderHintStart(displayName(file_).toStdString(), marrowby::holdsAnySource(folder_)));
    const QString name = hintName(folder_);
    placeholder_ = start + name;
    const QFontMetrics metrics = statusBox_->fontMetrics();
    const int width = textWidth(statusBox_);
    const int startWidth = metrics.horizontalAdvance(start);
    statusBox_->setPlaceholderText(
        startWidth < width ? start + metrics.elidedText(name, Qt::ElideMiddle, width - startWidth)
                           : metrics.elidedText(placeholder_, Qt::ElideMiddle, width));
    updateToolTip();
}

void CoderWindow::chooseFolder() {
    if (isCoding()) return;
    const QString chosen =
        QFileDialog::getExistingDirectory(this, qtText(form::kFolderChooserTitle),
                                          displayName(folder_));
    if (!chosen.isEmpty()) setFolder(pathOf(chosen));
}

std::optional<fs::path> CoderWindow::droppedFolder(const QMimeData* mime) const {
    if (isCoding() || mime == nullptr || !mime->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = mime->urls();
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
    if (watched == statusBox_) {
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
    for (const auto& [button, description] : gameButtons()) button->setEnabled(enabled);
}
