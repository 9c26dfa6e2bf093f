/*
 * The player's main window: it loads, plays, seeks and converts recordings through skinned
 * buttons, keyboard shortcuts, drag and drop, a clickable progress bar and full screen. It owns
 * the SDL screen, the manager that drives playback, the play thread that reports progress, the
 * loading thread and the conversion dialog. Loading runs on CLoadingThread, but most actions block
 * in waitForLoading() and then start playback through releaseOpBtn(). A 200 ms timer polls
 * checkLoadingThread(), which opens the conversion dialog after a load flagged for conversion, and
 * checkSharedMemory(), which plays a recording handed over by a second start. Flags set around
 * modal boxes keep those polls from acting inside the boxes' event loops.
 */
#include "norrick_player.h"

#include "AppDirectory.h"
#include "ConverterProcesses.h"
#include "LoadingThread.h"
#include "SingleInstance.h"
#include "TimeText.h"
#include "convert/LumoConvert.h"
#include "norrick_player_form.h"
#include "Manager.h"
#include "PlayThread.h"
#include "RecordingIndex.h"
#include "SdlScreen.h"
#include "VideoThread.h"
#include "Volume.h"
#include "video/VideoLayout.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QSettings>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <cstring>

namespace {

// The window the manager's completion callback reports to (a plain function
// pointer carries no context).
norrick_player* s_pWindow = nullptr;

// The period of both polls; each checkSharedMemory() call also sets m_bTimerTicked.
constexpr int kPollMs = 200;

// Three image names under :/img/img/, a tool tip, and the tool tip's offset from the button's
// top-left corner.
struct SkinEntry {
    const char* normal;
    const char* hover;
    const char* pressed;
    const char* tip;
    int dx;
    int dy;
};

const SkinEntry kFileSkin{"open-file-original.png", "open-file-mouse-over.png", "open-file-click.png", "open file", -5, 25};
const SkinEntry kPlaySkin{"play-original.png", "play-mouse-over.png", "play-click.png", "play", 10, 30};
const SkinEntry kPauseSkin{"pause-original.png", "pause-mouse-over.png", "pause-click.png", "pause", 5, 30};
const SkinEntry kLayoutSkin{"slip-normal.png", "slip-mouse-over.png", "slip-click.png", "change layout", -20, 25};
const SkinEntry kForwardSkin{"forward-original.png", "forward-mouse-over.png", "forward-click.png", "forward", -5, 25};
const SkinEntry kBackwardSkin{"backward-original.png", "backward-mouse-over.png", "backward-click.png", "backward", -10, 25};
const SkinEntry kStopSkin{"stop-original.png", "stop-mouse-over.png", "stop-click.png", "stop", 5, 25};
const SkinEntry kAboutSkin{"info-original.png", "info-mouse-over.png", "info-click.png", "about", 0, 25};
const SkinEntry kConvertSkin{"convert.png", "convert-mouse-over.png", "convert-click.png", "convert", -2, 25};
// With no tip, mouseMoveEvent() shows no tool tip over the close button.
const SkinEntry kCloseSkin{"close-original.png", "close-mouse-over.png", "close-click.png", nullptr, 0, 0};

const char* const kNeedFile = "Should load a lumo file first.";

constexpr int kVolumeStep = 10;
constexpr double kMutedIconOpacity = 0.35;

} // namespace

// The order matters: the screen exists before the manager that draws on it, and the manager before
// the threads that use it.
norrick_player::norrick_player(const QStringList& arguments, CInstanceSegment* pSegment)
    : QFrame(nullptr)
    , ui(new Ui::norrick_player)
    , m_pSegment(pSegment)
{
    // Set first, so onPlaybackStopped() can reach this window.
    s_pWindow = this;
    ui->setupUi(this);
    connectButtons();
    setWindowIcon(QIcon(QStringLiteral(":/img/img/win_icon.png")));
    setStyleSheet(QStringLiteral("QWidget#norrick_player{background-image:url(:/img/img/ui_bg.png);}\n"));

    readBrandingFiles();

    ui->progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar:chunk {min-height:8px;border-radius: 1px; background: qlineargradient(x1: 0.5, y1: 0, x2: 0.5, "
        "y2: 1, stop: 0 rgb(255,124,0), stop: 1 rgb(89,10,34));}QProgressBar:horizontal {border: 1px black; "
        "border-radius: 1px; background: rgba(255, 255, 255,0);}"));
    showNormalSkins();
    ui->closeButton->hide();
    ui->pauseButton->hide();

    QFile qss(QStringLiteral(":/img/img/slider.qss"));
    if (qss.open(QIODevice::ReadOnly)) {
        const QByteArray text = qss.readAll();
        // qstrnlen stops at the first zero byte, so the style sheet ends there even if the file
        // holds more.
        ui->vollSlider->setStyleSheet(QString::fromUtf8(text.constData(), int(qstrnlen(text.constData(), size_t(text.size())))));
    }
    ui->vollSlider->setRange(0, 100);

    m_pMovie = new QMovie(QStringLiteral(":/img/img/file-read.gif"), QByteArray(), this);
    ui->readLabel->setMovie(m_pMovie);
    // The animation runs only while it is shown (setMovieStart): hidden, it would keep
    // the player waking for nothing.
    m_pMovie->jumpToFrame(0);
    ui->readLabel->hide();

    m_pConvertDialog = new LumoConvert(this);

    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &norrick_player::checkLoadingThread);
    // Both checks run on each tick, checkLoadingThread() first.
    connect(m_pTimer, &QTimer::timeout, this, &norrick_player::checkSharedMemory);
    m_pTimer->start(kPollMs);

    // SDL draws straight into the video area's own X window; Qt must not paint it.
    ui->imgWidget->setAttribute(Qt::WA_NativeWindow);
    ui->imgWidget->setAttribute(Qt::WA_PaintOnScreen);
    ui->imgWidget->setAttribute(Qt::WA_NoSystemBackground);
    // winId() creates the native window, and its X id is handed to SDL to draw into.
    m_pScreen = new CSdlScreen(static_cast<unsigned long>(ui->imgWidget->winId()));
    if (!m_pScreen->isOpen())
        qDebug() << "Video screen unavailable:" << QString::fromStdString(m_pScreen->errorText());
    m_pManager = new CManager(m_pScreen);
    // The callback is a plain function; it finds this window through s_pWindow.
    m_pManager->setStopCallback(&norrick_player::onPlaybackStopped);

    m_pPlayThread = new PlayThread(m_pManager);
    connect(m_pPlayThread, &PlayThread::getValue, this, [this](int nPercent) {
        if (!m_bSeeking) // the bar follows the pointer while it is dragged
            ui->progressBar->setValue(nPercent);
    });
    connect(ui->vollSlider, &QSlider::valueChanged, this, &norrick_player::setVolume);
    connect(m_pPlayThread, &PlayThread::playFinished, this, &norrick_player::whenStop);
    // Queued, so the labels change in this window's event loop whatever thread emits.
    connect(m_pPlayThread, &PlayThread::setTime, this, &norrick_player::SetTimeLabel, Qt::QueuedConnection);
    connect(m_pManager, &CManager::startReadFileMovie, this, &norrick_player::setMovieStart);
    connect(m_pManager, &CManager::playbackRefused, this, [this](const QString& strText) {
        QMessageBox::warning(this, QStringLiteral("Warning"), strText, QMessageBox::Ok);
    });

    m_pLoadingThread = new CLoadingThread(m_pManager);
    connect(m_pLoadingThread, &CLoadingThread::setTimeLabel, this, &norrick_player::SetTimeLabel);
    connect(m_pLoadingThread, &CLoadingThread::fileLoaded, this, &norrick_player::setLoadedFile);
    connect(m_pLoadingThread, &CLoadingThread::setTextLabel, this, &norrick_player::setTextLabel);
    connect(m_pLoadingThread, &CLoadingThread::setTextLabelToolTip, this, &norrick_player::setTextLabelToolTip);
    // Queued, so the warning box opens from the event loop and not inside the loading thread's
    // emit.
    connect(m_pLoadingThread, &CLoadingThread::showWarning, this, &norrick_player::showLoadingWarning,
            Qt::QueuedConnection);

    // Seek on the progress bar, mute on the volume icon, full screen on the video.
    ui->progressBar->installEventFilter(this);
    ui->progressBar->setCursor(Qt::PointingHandCursor);
    ui->volLabel->installEventFilter(this);
    ui->volLabel->setToolTip(QStringLiteral("mute (M)"));
    ui->imgWidget->installEventFilter(this);
    setAcceptDrops(true);
    createShortcuts();

    if (!arguments.isEmpty())
        setAppDirectory(folderOfProgramFile(arguments.first()));
    qDebug() << "Path: " << appDirectory();
    qDebug() << "CurrentPath: " << QDir::currentPath();

    // A recording named on the command line is loaded at once, waited for and played before the
    // window's event loop runs.
    if (arguments.size() > 1) {
        QString strPath = arguments.at(1);
        // Backslashes become slashes before the manager sees the path.
        strPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
        m_pManager->addFile(strPath);
        qDebug() << strPath;
        startLoading();
        waitForLoading();
        if (m_pManager->startPlay()) {
            m_pPlayThread->start();
            showPlaying();
        }
    }
}

norrick_player::~norrick_player()
{
    // The poll stops first, so no check runs while the threads and the manager are taken down.
    m_pTimer->stop();
    if (m_pLoadingThread->isRunning())
        m_pLoadingThread->wait();
    // The loading thread has finished when it is deleted; the play thread is told to finish and
    // waited for before the manager it uses goes.
    delete m_pLoadingThread;
    if (m_pManager->m_nPlayState != 2)
        m_pManager->stopPlay();
    m_pManager->waitStopped();
    if (m_pPlayThread->isRunning()) {
        m_pPlayThread->setFinishFlag();
        m_pPlayThread->wait();
    }
    delete m_pPlayThread;
    delete m_pConvertDialog;
    delete m_pManager;
    delete m_pScreen;
    // Cleared only if it is still this window, so a late callback finds null.
    if (s_pWindow == this)
        s_pWindow = nullptr;
    delete ui;
}

void norrick_player::connectButtons()
{
    struct {
        QPushButton* button;
        void (norrick_player::*press)();
        void (norrick_player::*release)();
    } const wiring[] = {
        {ui->fileButton, &norrick_player::pressFileBtn, &norrick_player::releaseFileBtn},
        {ui->closeButton, &norrick_player::pressCloseBtn, &norrick_player::releaseCloseBtn},
        {ui->opButton, &norrick_player::pressOpBtn, &norrick_player::releaseOpBtn},
        {ui->pauseButton, &norrick_player::pressPauseBtn, &norrick_player::releasePauseBtn},
        {ui->layoutButton, &norrick_player::pressLayoutBtn, &norrick_player::releaseLayoutBtn},
        {ui->ffButton, &norrick_player::pressFfBtn, &norrick_player::releaseFfBtn},
        {ui->fbButton, &norrick_player::pressFbBtn, &norrick_player::releaseFbBtn},
        {ui->stopButton, &norrick_player::pressStopBtn, &norrick_player::releaseStopBtn},
        {ui->aboutButton, &norrick_player::pressAboutBtn, &norrick_player::releaseAboutBtn},
        {ui->convertButton, &norrick_player::pressConvertBtn, &norrick_player::releaseConvertBtn},
    };
    // Each button's pressed and released signals go to the matching pair of members.
    for (const auto& w : wiring) {
        connect(w.button, &QPushButton::pressed, this, w.press);
        connect(w.button, &QPushButton::released, this, w.release);
    }
}

void norrick_player::readBrandingFiles()
{
    QSettings about(appDirectory() + QStringLiteral("/about.ini"), QSettings::IniFormat);
    // Every key of about.ini is logged, to show what was read.
    for (const QString& key : about.allKeys())
        qDebug() << "about.ini" << key << about.value(key);
    m_strAboutText = about.value(QStringLiteral("ABOUT/TEXT_WORD")).toString();
    QSettings version(appDirectory() + QStringLiteral("/Version.ini"), QSettings::IniFormat);
    const QString strTag = version.value(QStringLiteral("VERSION/UI_TAG_STRING")).toString();
    // The title is the prefix, or this default when about.ini has none, followed by the tag from
    // Version.ini.
    const QString strPrefix = about.value(QStringLiteral("BRAND/UI_PREFIX_STRING"), QStringLiteral("Ostrel LumoPlayer V")).toString();
    m_strTitle = strPrefix + strTag;
    setWindowTitle(m_strTitle);
    // The logo sits beside the program, not in the working folder.
    ui->logoLabel->setStyleSheet(QStringLiteral("background-image: url(\"%1/img/logo.png\");").arg(appDirectory()));
}

void norrick_player::setSkin(QPushButton* button, const QString& image)
{
    // The image name is relative to :/img/img/, and the background stays transparent so the
    // window's image shows through.
    button->setStyleSheet(QStringLiteral("background-image:url(:/img/img/") + image
                          + QStringLiteral(");background-color: rgba(255, 255, 255,0);"));
}

// Runs on the manager's wait thread once every playback thread has ended.
void norrick_player::onPlaybackStopped()
{
    // Read once: the window can be destroyed while this runs on the manager's thread.
    norrick_player* pWindow = s_pWindow;
    if (!pWindow)
        return;
    pWindow->m_pPlayThread->setFinishFlag();
    // Bounded, so the manager's thread is not held indefinitely by a play thread that does not
    // end.
    pWindow->m_pPlayThread->wait(500);
}

bool norrick_player::isLoading() const { return m_pLoadingThread->isRunning(); }

void norrick_player::waitForLoading(unsigned long nPollMs)
{
    // A busy wait on the calling thread: nothing else in this window runs until the load ends.
    while (isLoading())
        QThread::msleep(nPollMs);
    // The file the thread loaded, without waiting for its queued report.
    if (m_pLoadingThread->isFinished())
        m_strFileName = m_pLoadingThread->loadedFile();
}

void norrick_player::startLoading() { m_pLoadingThread->startLoading(m_strFileName); }

void norrick_player::setLoadedFile(QString strPath) { m_strFileName = strPath; }

void norrick_player::showPlaying()
{
    ui->opButton->hide();
    ui->pauseButton->show();
    refreshPlaySkin();
}

// Shows the hover or the normal image of whichever of play and pause is visible, as
// mouseMoveEvent() would.
void norrick_player::refreshPlaySkin()
{
    QPushButton* button = ui->opButton->isVisible() ? ui->opButton : ui->pauseButton;
    const SkinEntry& skin = button == ui->opButton ? kPlaySkin : kPauseSkin;
    // The button's place, strictly inside, as the hover rule counts it.
    const QRect r = ui->opButton->geometry();
    const QPoint p = mapFromGlobal(QCursor::pos());
    const bool bOver = underMouse() && r.x() < p.x() && p.x() < r.x() + r.width() && r.y() < p.y()
                       && p.y() < r.y() + r.height();
    setSkin(button, QLatin1String(bOver ? skin.hover : skin.normal));
}

QString norrick_player::keysText()
{
    return QStringLiteral("Keys: Space play/pause, Left/Right jump backward/forward, Ctrl+O open, L next layout, "
                          "Up/Down volume, M mute, F or a double click on the video full screen, Esc leave full "
                          "screen, Ctrl+Q quit. Click or drag on the progress bar to play from any point; drop a "
                          ".lumo file on the window to open it.");
}

void norrick_player::createShortcuts()
{
    struct {
        QKeySequence keys;
        std::function<void()> action;
    } const shortcuts[] = {
        {QKeySequence(Qt::Key_Space), [this] {
             // Space pauses when pause is shown and otherwise acts as the play button.
             if (ui->pauseButton->isVisible())
                 releasePauseBtn();
             else
                 releaseOpBtn();
         }},
        {QKeySequence(Qt::Key_Left), [this] { releaseFbBtn(); }},
        {QKeySequence(Qt::Key_Right), [this] { releaseFfBtn(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { releaseFileBtn(); }},
        {QKeySequence(Qt::Key_L), [this] { releaseLayoutBtn(); }},
        {QKeySequence(Qt::Key_Up), [this] { changeVolume(kVolumeStep); }},
        {QKeySequence(Qt::Key_Down), [this] { changeVolume(-kVolumeStep); }},
        {QKeySequence(Qt::Key_M), [this] { toggleMute(); }},
        {QKeySequence(Qt::Key_F), [this] { toggleFullScreen(); }},
        {QKeySequence(Qt::Key_Escape), [this] { leaveFullScreen(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { quitPlayer(); }},
    };
    for (const auto& s : shortcuts) {
        auto* shortcut = new QShortcut(s.keys, this);
        // Works while this window is active, in normal and full screen.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, s.action);
    }
}

bool norrick_player::askForFile()
{
    // Keeps checkSharedMemory() from acting while the warning and the file dialog run their event
    // loops.
    m_bFileDialogOpen = true;
    QMessageBox::warning(this, QStringLiteral("Warning"), QLatin1String(kNeedFile), QMessageBox::Ok);
    const bool bChosen = ChooseFile();
    m_bFileDialogOpen = false;
    return bChosen;
}

void norrick_player::setVolume(int nVolume)
{
    // Moving the slider ends a mute.
    if (m_bMuted)
        toggleMute();
    setPlaybackVolume(nVolume);
}

void norrick_player::toggleMute()
{
    m_bMuted = !m_bMuted;
    // The slider keeps the level through a mute, so unmuting restores it.
    setPlaybackVolume(m_bMuted ? 0 : ui->vollSlider->value());
    ui->volLabel->setToolTip(m_bMuted ? QStringLiteral("unmute (M)") : QStringLiteral("mute (M)"));
    if (m_bMuted) {
        auto* effect = new QGraphicsOpacityEffect(ui->volLabel);
        effect->setOpacity(kMutedIconOpacity);
        // setGraphicsEffect() deletes the previous effect, so a new one each mute does not pile
        // up; nullptr removes and deletes it.
        ui->volLabel->setGraphicsEffect(effect);
    } else {
        ui->volLabel->setGraphicsEffect(nullptr);
    }
}

void norrick_player::changeVolume(int nStep)
{
    // Clamped to 0..100. At 100 an Up sets the same value, which emits nothing; the direct
    // setVolume() call below still ends a mute.
    ui->vollSlider->setValue(qBound(0, ui->vollSlider->value() + nStep, 100));
    setVolume(ui->vollSlider->value());
}

void norrick_player::whenStop()
{
    ui->progressBar->setValue(0);
    ui->pauseButton->hide();
    ui->opButton->show();
    refreshPlaySkin();
    setMovieStart(false);
    // Playback that ends by itself before the next poll after a file was
    // chosen, and not at the end of the recording, has failed.
    if (!m_bTimerTicked && !m_pManager->m_bStopped && !m_pPlayThread->m_bNearEnd)
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Error occur when playing file: ") + m_strFileName,
                             QMessageBox::Ok);
    m_bTimerTicked = false;
    // checkSharedMemory() starts a handed-over recording only after this is set.
    m_bPlayEnded = true;
}

void norrick_player::pressFileBtn() { setSkin(ui->fileButton, QLatin1String(kFileSkin.pressed)); }
void norrick_player::pressCloseBtn() { setSkin(ui->closeButton, QLatin1String(kCloseSkin.pressed)); }
void norrick_player::pressOpBtn() { setSkin(ui->opButton, QLatin1String(kPlaySkin.pressed)); }
void norrick_player::pressPauseBtn() { setSkin(ui->pauseButton, QLatin1String(kPauseSkin.pressed)); }
void norrick_player::pressLayoutBtn() { setSkin(ui->layoutButton, QLatin1String(kLayoutSkin.pressed)); }
void norrick_player::pressFfBtn() { setSkin(ui->ffButton, QLatin1String(kForwardSkin.pressed)); }
void norrick_player::pressFbBtn() { setSkin(ui->fbButton, QLatin1String(kBackwardSkin.pressed)); }
void norrick_player::pressStopBtn() { setSkin(ui->stopButton, QLatin1String(kStopSkin.pressed)); }
void norrick_player::pressAboutBtn() { setSkin(ui->aboutButton, QLatin1String(kAboutSkin.pressed)); }
void norrick_player::pressConvertBtn() { setSkin(ui->convertButton, QLatin1String(kConvertSkin.pressed)); }

void norrick_player::releaseFileBtn()
{
    setSkin(ui->fileButton, QLatin1String(kFileSkin.normal));
    if (isLoading())
        return;
    // Playback stops before the file dialog opens.
    if (m_pManager->m_nPlayState != 2)
        m_pManager->stopPlay();
    m_bFileDialogOpen = true;
    const bool bChosen = ChooseFile();
    m_bFileDialogOpen = false;
    if (bChosen) {
        waitForLoading();
        // The new file starts playing once loaded.
        releaseOpBtn();
    }
}

void norrick_player::releaseCloseBtn()
{
    setSkin(ui->closeButton, QLatin1String(kCloseSkin.hover));
    close();
}

void norrick_player::releaseOpBtn()
{
    if (isLoading())
        return;
    // With no file yet, the user is asked for one and it is loaded first.
    if (m_strFileName.isNull()) {
        if (!askForFile()) {
            setSkin(ui->opButton, QLatin1String(kPlaySkin.normal));
            return;
        }
        waitForLoading();
    }
    // In state 1 playback resumes and the play thread is woken; in state 2 a new playback starts;
    // other states only redraw the skin.
    switch (m_pManager->m_nPlayState) {
    case 1:
        m_pManager->resumePlay();
        m_pPlayThread->wake();
        ui->opButton->hide();
        ui->pauseButton->show();
        break;
    case 2:
        // The play thread must not still run when start() is called again.
        if (!m_pPlayThread->isFinished())
            m_pPlayThread->terminate();
        if (m_pManager->startPlay()) {
            m_pPlayThread->start();
            ui->opButton->hide();
            setSkin(ui->opButton, QLatin1String(kPlaySkin.normal));
            ui->pauseButton->show();
        } else {
            // The buttons stay as they were, so play remains visible.
            QMessageBox::information(this, QStringLiteral("Warning"), QStringLiteral("Failed to play this file!"),
                                     QMessageBox::Ok);
        }
        break;
    default:
        break;
    }
    refreshPlaySkin();
}

void norrick_player::releasePauseBtn()
{
    if (isLoading())
        return;
    // The pause request goes to the manager even when pause is not visible; only the buttons
    // depend on it.
    m_pManager->pausePlay();
    if (ui->pauseButton->isVisible()) {
        ui->pauseButton->hide();
        ui->opButton->show();
        refreshPlaySkin();
    }
}

void norrick_player::releaseLayoutBtn()
{
    if (isLoading())
        return;
    if (m_strFileName.isNull()) {
        askForFile();
        return;
    }
    // While paused the picture is drawn again in the new layout.
    if (m_pManager->m_nPlayState != CManager::Stopped)
        m_pManager->switchLayout();
    // The pointer is on the button when it is released, so the hover image follows.
    setSkin(ui->layoutButton, QLatin1String(kLayoutSkin.hover));
    updateLayoutTip();
}

void norrick_player::releaseFfBtn()
{
    if (isLoading())
        return;
    if (m_strFileName.isNull()) {
        // With no file, the user is asked for one, and a chosen file starts playing after it
        // loads.
        const bool bChosen = askForFile();
        setSkin(ui->ffButton, QLatin1String(kForwardSkin.normal));
        if (bChosen) {
            waitForLoading();
            releaseOpBtn();
        }
        return;
    }
    if (m_pManager->m_nPlayState != CManager::Stopped && m_pManager->jumpForward()) {
        // The loading animation shows, and the play thread is woken to go on from the new place.
        setMovieStart(true);
        m_pPlayThread->wake();
    }
    setSkin(ui->ffButton, QLatin1String(kForwardSkin.hover));
}

void norrick_player::releaseFbBtn()
{
    if (isLoading())
        return;
    if (m_strFileName.isNull()) {
        const bool bChosen = askForFile();
        setSkin(ui->fbButton, QLatin1String(kBackwardSkin.normal));
        if (bChosen) {
            waitForLoading();
            releaseOpBtn();
        }
        return;
    }
    if (m_pManager->m_nPlayState != CManager::Stopped && m_pManager->jumpBackward())
        m_pPlayThread->wake();
    setSkin(ui->fbButton, QLatin1String(kBackwardSkin.hover));
}

void norrick_player::releaseStopBtn()
{
    if (isLoading())
        return;
    if (m_strFileName.isNull()) {
        const bool bChosen = askForFile();
        setSkin(ui->stopButton, QLatin1String(kStopSkin.normal));
        if (bChosen) {
            waitForLoading();
            releaseOpBtn();
        }
        return;
    }
    setSkin(ui->stopButton, QLatin1String(kStopSkin.hover));
    // The stop is asked for only outside state 2.
    if (m_pManager->m_nPlayState != 2)
        m_pManager->stopPlay();
}

void norrick_player::releaseAboutBtn()
{
    m_bAboutOpen = true;
    setSkin(ui->aboutButton, QLatin1String(kAboutSkin.hover));
    QMessageBox::information(this, QStringLiteral("About ") + m_strTitle, m_strAboutText + QStringLiteral("\n\n") + keysText(),
                             QMessageBox::Ok);
    m_bAboutOpen = false;
}

void norrick_player::releaseConvertBtn()
{
    if (isLoading()) {
        qDebug() << "return";
        return;
    }
    setSkin(ui->convertButton, QLatin1String(kConvertSkin.hover));
    if (m_strFileName.isNull()) {
        m_bFileDialogOpen = true;
        QMessageBox::warning(this, QStringLiteral("Warning"), QLatin1String(kNeedFile), QMessageBox::Ok);
        // Flagged before the file dialog, so once the load ends checkLoadingThread() opens the
        // conversion dialog; a cancelled dialog clears the flag.
        m_pLoadingThread->m_bConvert = true;
        ChooseFile();
        m_bFileDialogOpen = false;
        return;
    }
    if (m_pManager->m_nPlayState != 2) {
        // Keeps checkSharedMemory() from acting while the question is open.
        m_bStopQuestionOpen = true;
        const auto answer = QMessageBox::information(this, QStringLiteral("Lumoplayer is playing!"),
                                                     QStringLiteral("Please stop playing first"),
                                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer != QMessageBox::Yes) {
            m_bStopQuestionOpen = false;
            return;
        }
        // Conversion needs playback stopped; the play thread is ended too.
        m_pManager->stopPlay();
        m_pPlayThread->terminate();
        m_bStopQuestionOpen = false;
    }
    if (!QFileInfo(m_strFileName).isFile()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), CLoadingThread::loadErrorText(1, m_strFileName),
                             QMessageBox::Ok);
        return;
    }
    // The conversion dialog does not open while another converter instance cannot be ended.
    if (!endStrayConverter()) {
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("LumoConvert.exe has been called by other application!"), QMessageBox::Ok);
        return;
    }
    qDebug() << "release convert button";
    int nStreamMask = 0;
    qint64 nStreamSizes[4] = {0, 0, 0, 0};
    // getStreamInfo() fills the stream mask and four sizes; the fourth tells whether the recording
    // already has its summary block.
    getStreamInfo(m_pManager->currentFileName(), nStreamMask, nStreamSizes);
    if (nStreamSizes[3] != 0) {
        // The last load has finished, so the next poll of checkLoadingThread() opens the dialog
        // for the current file.
        m_pLoadingThread->m_bConvert = true;
    } else {
        // No summary block yet: reload, which writes it, then open the dialog.
        ui->textLabel->setText(QStringLiteral("Loading file,please wait..."));
        m_pLoadingThread->m_bConvert = true;
        startLoading();
    }
}

void norrick_player::SetTimeLabel(QString strFileName, quint32 nElapsedTime, quint32 nTotalTime)
{
    // Shown as elapsed/total, both formatted against the total.
    const QString strText = formatPlayTime(nElapsedTime, nTotalTime) + QLatin1Char('/') + formatPlayTime(nTotalTime, nTotalTime);
    ui->textLabel->setFont(QFont(QStringLiteral("Arial"), 10));
    ui->textLabel->setText(strFileName);
    ui->timeLabel->setFont(QFont(QStringLiteral("Arial"), 10));
    ui->timeLabel->setText(strText);
}

void norrick_player::setTextLabel(QString strText)
{
    ui->textLabel->setFont(QFont(QStringLiteral("Arial"), 10));
    ui->textLabel->setText(strText);
}

void norrick_player::setTextLabelToolTip(QString strText) { ui->textLabel->setToolTip(strText); }

bool norrick_player::ChooseFile()
{
    // Cleared, so whenStop() can tell a playback that fails at once from one stopped later.
    m_bTimerTicked = false;
    const QString strPath = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QDir::homePath(),
                                                         QStringLiteral("Lumo files (*.lumo)"));
    if (strPath.isEmpty()) {
        // A cancelled dialog also ends a pending conversion request.
        m_pLoadingThread->m_bConvert = false;
        return false;
    }
    m_pManager->addFile(strPath);
    startLoading();
    return true;
}

void norrick_player::setMovieStart(bool bStart)
{
    if (bStart) {
        m_pMovie->start();
        ui->readLabel->raise();
        ui->readLabel->show();
    } else {
        ui->readLabel->hide();
        m_pMovie->stop();
    }
}

QString norrick_player::layoutTip() const
{
    // While stopped, the tip leaves out the current layout.
    const int nSet = m_pManager->videoThread().streamType();
    if (m_pManager->m_nPlayState == CManager::Stopped)
        return QLatin1String(kLayoutSkin.tip);
    return QLatin1String(kLayoutSkin.tip) + QStringLiteral(" (now: %1)")
        .arg(QString::fromStdString(videolayout::layoutName(nSet, m_pManager->videoThread().layout())));
}

void norrick_player::updateLayoutTip() { ui->layoutButton->setToolTip(layoutTip()); }

void norrick_player::seekToFraction(double fraction)
{
    if (isLoading() || m_strFileName.isNull())
        return;
    // A zero total returns before nTotal - 1 would wrap around.
    const uint32_t nTotal = m_pManager->getTotalTime();
    if (nTotal == 0)
        return;
    // Example: total 1000 and fraction 0.5 give 0.5 * 999, so target 499; fractions outside 0..1
    // are clamped.
    const uint32_t nTarget = uint32_t(qBound(0.0, fraction, 1.0) * double(nTotal - 1));
    if (m_pManager->m_nPlayState == CManager::Stopped) {
        // A click while stopped plays from that point.
        if (!m_pPlayThread->isFinished())
            m_pPlayThread->terminate();
        if (!m_pManager->startPlay(nTarget))
            return;
        m_pPlayThread->start();
        showPlaying();
    } else {
        m_pManager->seekTo(nTarget);
        setMovieStart(true);
        m_pPlayThread->wake();
    }
    // The label shows only the part after the last slash.
    const QString strName = m_strFileName.mid(m_strFileName.lastIndexOf(QLatin1Char('/')) + 1);
    // The time label and the bar show the target at once, before the play thread reports it.
    SetTimeLabel(strName, PlayThread::roundedSeconds(nTarget), PlayThread::roundedSeconds(nTotal));
    ui->progressBar->setValue(PlayThread::progressPercent(nTarget, nTotal));
}

bool norrick_player::progressBarEvent(QEvent* event)
{
    // The x position as a fraction of the bar's width; qMax keeps a zero width from dividing by
    // zero. Example: x 50 on a 200 pixel bar gives 0.25, so 25 on the bar.
    const auto fractionOf = [this](QEvent* e) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        return mouse->position().x() / double(qMax(1, ui->progressBar->width()));
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Other buttons pass to the bar unhandled.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        m_bSeeking = true;
        ui->progressBar->setValue(int(qBound(0.0, fractionOf(event), 1.0) * 100));
        return true;
    case QEvent::MouseMove:
        if (m_bSeeking)
            ui->progressBar->setValue(int(qBound(0.0, fractionOf(event), 1.0) * 100));
        // Moves are swallowed only during a drag.
        return m_bSeeking;
    case QEvent::MouseButtonRelease:
        if (!m_bSeeking)
            return false;
        m_bSeeking = false;
        // The seek happens once, on release, at the release position.
        seekToFraction(fractionOf(event));
        return true;
    default:
        return false;
    }
}

bool norrick_player::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the progress bar goes through progressBarEvent().
    if (watched == ui->progressBar)
        return progressBarEvent(event);
    if (watched == ui->volLabel && event->type() == QEvent::MouseButtonRelease) {
        toggleMute();
        return true;
    }
    if (watched == ui->imgWidget && event->type() == QEvent::MouseButtonDblClick) {
        toggleFullScreen();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void norrick_player::toggleFullScreen()
{
    if (m_bFullScreen) {
        leaveFullScreen();
        return;
    }
    m_bFullScreen = true;
    // Lifts the limits setFixedSize() leaves from normal size, or the window could not grow.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    ui->imgWidget->raise();
    showFullScreen();
    // Without a window manager the state alone changes nothing: take the screen.
    if (QScreen* pScreen = screen())
        setGeometry(pScreen->geometry());
}

void norrick_player::leaveFullScreen()
{
    if (!m_bFullScreen)
        return;
    m_bFullScreen = false;
    showNormal();
    // Back to the fixed window with a 1024x576 video area, and SDL draws at that size again.
    setFixedSize(1024, 679);
    ui->widget->setGeometry(0, 0, 1024, 679);
    ui->imgWidget->setGeometry(0, 0, 1024, 576);
    m_pScreen->setOutputSize(1024, 576);
}

void norrick_player::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // In normal size the layout is fixed, so only full screen follows a resize.
    if (!m_bFullScreen)
        return;
    // The video area fills the window; the picture is scaled to fit it.
    ui->widget->setGeometry(rect());
    ui->imgWidget->setGeometry(rect());
    m_pScreen->setOutputSize(width(), height());
}

QString norrick_player::droppedRecording(const QMimeData* pData)
{
    // Returns the first local .lumo file among the dropped URLs, in any letter case, or an empty
    // string.
    if (!pData || !pData->hasUrls())
        return QString();
    for (const QUrl& url : pData->urls()) {
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".lumo"), Qt::CaseInsensitive))
            return url.toLocalFile();
    }
    return QString();
}

void norrick_player::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags with no recording are not accepted, so nothing can be dropped.
    if (!droppedRecording(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void norrick_player::dropEvent(QDropEvent* event)
{
    const QString strPath = droppedRecording(event->mimeData());
    if (strPath.isEmpty())
        return;
    event->acceptProposedAction();
    openDroppedFile(strPath);
}

void norrick_player::openDroppedFile(const QString& strPath)
{
    // As the open button with the file chosen.
    if (isLoading())
        return;
    if (m_pManager->m_nPlayState != CManager::Stopped) {
        m_pManager->stopPlay();
        m_pManager->waitStopped();
        // The end of the old playback is reported before the new one starts.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    m_pManager->addFile(strPath);
    startLoading();
    waitForLoading();
    releaseOpBtn();
}

void norrick_player::quitPlayer()
{
    // Back to normal size before the window closes.
    leaveFullScreen();
    // Closing the dialog cancels a conversion that runs.
    if (m_pConvertDialog->isVisible())
        m_pConvertDialog->close();
    close();
    // The event loop ends and main() deletes the window.
    QCoreApplication::quit();
}

void norrick_player::showLoadingWarning(QString strText)
{
    // The loading thread reports through a queued signal, so the box opens here on the GUI thread.
    QMessageBox::warning(this, QStringLiteral("Warning"), strText, QMessageBox::Ok);
}

void norrick_player::checkLoadingThread()
{
    // Acts only when a load flagged for conversion has finished.
    if (!m_pLoadingThread->isFinished() || !m_pLoadingThread->m_bConvert)
        return;
    m_strFileName = m_pLoadingThread->loadedFile();
    // If the dialog refuses the file, only the flag is cleared.
    if (m_pConvertDialog->setConvertFile(m_strFileName)) {
        m_bConvertDialogOpened = true;
        int nStreamMask = 0;
        qint64 nStreamSizes[4] = {0, 0, 0, 0};
        getStreamInfo(m_strFileName, nStreamMask, nStreamSizes);
        QStringList names;
        // Bit 1 is Near, 2 Far and 4 Content. Example: mask 5 gives "Near/Content" and a stream
        // number of 2.
        if (nStreamMask & 1)
            names << QStringLiteral("Near");
        if (nStreamMask & 2)
            names << QStringLiteral("Far");
        if (nStreamMask & 4)
            names << QStringLiteral("Content");
        const QString strTypes = names.join(QLatin1Char('/'));
        qDebug() << "streams" << nStreamMask << nStreamSizes[0] << nStreamSizes[1] << nStreamSizes[2] << nStreamSizes[3]
                 << names.size() << strTypes;
        m_pConvertDialog->listLayouts(nStreamMask, nStreamSizes);
        m_pConvertDialog->setStreamNumber(int(names.size()));
        m_pConvertDialog->setStreamType(strTypes);
        m_pConvertDialog->setWindowFlags(m_pConvertDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
        // Cleared before the dialog runs so that the polls during exec() leave it alone.
        m_pLoadingThread->m_bConvert = false;
        m_pConvertDialog->exec();
    }
    // Cleared in every case, so a refused file does not open the dialog on each poll.
    m_pLoadingThread->m_bConvert = false;
}

void norrick_player::checkSharedMemory()
{
    m_bTimerTicked = true;
    // The pending path is taken on every tick, before the checks below can return.
    const QString strPath = m_pSegment ? m_pSegment->takePending() : QString();
    if (!strPath.isEmpty())
        m_bFileReady = false;
    // While a modal box is open, nothing is loaded or started from inside its event loop.
    if (m_bAboutOpen || m_bFileDialogOpen || m_bStopQuestionOpen)
        return;
    if (m_bConvertDialogOpened) {
        // The first tick after the conversion dialog does nothing more.
        m_bConvertDialogOpened = false;
        return;
    }
    // tryLock keeps a tick that runs inside this function's own waits from entering it again.
    if (!m_mutex.tryLock())
        return;
    if (!strPath.isEmpty()) {
        qDebug() << "SharedMemory" << strPath;
        // While another load runs, the handed path is only logged.
        if (isLoading()) {
            qDebug() << "still load the file, please wait..";
        } else {
            m_pManager->stopPlay();
            if (!m_pPlayThread->isFinished()) {
                m_bPlayEnded = false;
                m_pPlayThread->terminate();
            }
            bool bStillRunning = true;
            // Spins until the play thread has finished, or leaves when it no longer runs.
            while (!m_pPlayThread->isFinished()) {
                qDebug() << "m_pPlayThread->notFinished()";
                bStillRunning = m_pPlayThread->isRunning();
                qDebug() << "isRunning?" << (bStillRunning ? "true" : "false");
                if (!bStillRunning)
                    break;
            }
            if (!bStillRunning)
                m_bPlayEnded = true;
            QString strFile = strPath;
            strFile.replace(QLatin1Char('\\'), QLatin1Char('/'));
            m_pManager->addFile(strFile);
            startLoading();
            // Waits with a 1 ms pace for the new load.
            waitForLoading(1);
        }
        // Waits in 2 ms steps for state 2; from pass 100, about 200 ms on, stopPlay() is asked
        // again on every pass.
        for (int nPass = 1; m_pManager->m_nPlayState != 2; ++nPass) {
            qDebug() << "state != Stop, " << nPass;
            if (nPass >= 100)
                m_pManager->stopPlay();
            QThread::msleep(2);
        }
        m_bFileReady = true;
    }
    // Starts the new file only once playback has ended, on this tick or on a later one after
    // whenStop().
    if (m_bPlayEnded && m_bFileReady) {
        qDebug() << "\nPlayStoped";
        m_bPlayEnded = false;
        m_bFileReady = false;
        if (m_pManager->startPlay()) {
            showPlaying();
            m_pPlayThread->start();
        }
    }
    m_mutex.unlock();
}

void norrick_player::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    struct Hover {
        QPushButton* button;
        const SkinEntry* skin;
    };
    // Only the visible one of play and pause gets hover images; if neither is visible it is
    // skipped.
    QPushButton* playOrPause = nullptr;
    const SkinEntry* playOrPauseSkin = nullptr;
    if (ui->opButton->isVisible()) {
        playOrPause = ui->opButton;
        playOrPauseSkin = &kPlaySkin;
    } else if (ui->pauseButton->isVisible()) {
        playOrPause = ui->pauseButton;
        playOrPauseSkin = &kPauseSkin;
    }
    const Hover hovers[] = {
        {ui->fileButton, &kFileSkin},     {ui->closeButton, &kCloseSkin}, {playOrPause, playOrPauseSkin},
        {ui->layoutButton, &kLayoutSkin}, {ui->ffButton, &kForwardSkin},  {ui->fbButton, &kBackwardSkin},
        {ui->stopButton, &kStopSkin},     {ui->aboutButton, &kAboutSkin}, {ui->convertButton, &kConvertSkin},
    };
    for (const Hover& h : hovers) {
        if (!h.button)
            continue;
        // The play and pause buttons share the play button's place.
        const QRect r = h.button == ui->pauseButton ? ui->opButton->geometry() : h.button->geometry();
        // Strictly inside, as refreshPlaySkin() counts it, so the border pixels count as outside.
        const bool bOver = r.x() < p.x() && p.x() < r.x() + r.width() && r.y() < p.y() && p.y() < r.y() + r.height();
        if (bOver) {
            setSkin(h.button, QLatin1String(h.skin->hover));
            // The layout button's tip names the current layout.
            const QString tip = h.button == ui->layoutButton ? layoutTip() : QLatin1String(h.skin->tip);
            if (h.skin->tip)
                QToolTip::showText(mapToGlobal(QPoint(r.x() + h.skin->dx, r.y() + h.skin->dy)), tip);
        } else {
            setSkin(h.button, QLatin1String(h.skin->normal));
        }
    }
    QFrame::mouseMoveEvent(event);
}

void norrick_player::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    // A box opened over the window also counts as leaving it; only a pointer
    // that is really elsewhere takes the hover images away.
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        showNormalSkins();
}

void norrick_player::showNormalSkins()
{
    setSkin(ui->fbButton, QLatin1String(kBackwardSkin.normal));
    setSkin(ui->ffButton, QLatin1String(kForwardSkin.normal));
    setSkin(ui->layoutButton, QLatin1String(kLayoutSkin.normal));
    setSkin(ui->opButton, QLatin1String(kPlaySkin.normal));
    setSkin(ui->pauseButton, QLatin1String(kPauseSkin.normal));
    setSkin(ui->stopButton, QLatin1String(kStopSkin.normal));
    setSkin(ui->aboutButton, QLatin1String(kAboutSkin.normal));
    setSkin(ui->fileButton, QLatin1String(kFileSkin.normal));
    setSkin(ui->convertButton, QLatin1String(kConvertSkin.normal));
}

void norrick_player::paintEvent(QPaintEvent* event)
{
    // The background comes from the style sheet, which QFrame paints itself.
    QFrame::paintEvent(event);
}

void norrick_player::closeEvent(QCloseEvent* event)
{
    // Playback stops on every close, and the close is always accepted.
    m_pManager->stopPlay();
    if (!m_pPlayThread->isFinished()) {
        // whenStop() resets the buttons and the bar before the play thread is ended.
        whenStop();
        m_pPlayThread->terminate();
    }
    event->accept();
}

void norrick_player::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // Texts from the form are set again when the language changes.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
