// The main window driven like a user would: clicks, the slider, the boxes.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "AppDirectory.h"
#include "LoadingThread.h"
#include "LumoConvert.h"
#include "Manager.h"
#include "PlayThread.h"
#include "SdlScreen.h"
#include "Volume.h"
#include "ConverterProcesses.h"
#include "FixtureOptions.h"
#include "PictureSource.h"
#include "PlayClock.h"
#include "norrick_player.h"
#include "norrick_player_form.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMovie>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <QSettings>
#include <QListView>
#include <QMouseEvent>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

using guitest::ModalAnswerer;
using guitest::waitUntil;

namespace {

constexpr int kStopped = 2, kPlaying = 0, kPaused = 1;

QString binDir() { return QString::fromStdString(lumotest::binDir()); }

// One window for the whole run, as in the program: the process keeps one
// video screen. Each test starts from the state of a window with no file.
std::unique_ptr<norrick_player> window;

norrick_player* freshWindow()
{
    if (!window) {
        // The application directory starts as the working folder (the window
        // reads its branding files from there), then becomes the program's folder.
        setAppDirectory(binDir());
        window = std::make_unique<norrick_player>(QStringList{binDir() + "/lumoplayer"});
    }
    if (!window->isVisible()) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    window->leaveFullScreen();
    if (window->isMuted())
        window->toggleMute();
    if (window->manager()->m_nPlayState != 2)
        window->manager()->stopPlay();
    EXPECT_TRUE(guitest::waitUntil([&] {
        return window->manager()->m_nPlayState == 2 && !window->playThread()->isRunning()
               && !window->loadingThread()->isRunning();
    }));
    QApplication::processEvents();
    window->m_strFileName = QString();
    window->loadingThread()->m_bConvert = false;
    return window.get();
}

void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

bool loadingDone(norrick_player& w) { return !w.loadingThread()->isRunning(); }

// A recording made by the fixture tool, shared by the tests of this file.
class Recordings {
public:
    static Recordings& get()
    {
        static Recordings r;
        return r;
    }
    QString shortCall() const { return path("short.lumo"); }     // all streams, 8 s
    QString nearContent() const { return path("nc.lumo"); }      // Local and Content, 4 s
    QString longCall() const { return path("long.lumo"); }       // 5 min 40 s, Local and audio
    QString elevenMinutes() const { return path("eleven.lumo"); } // 11 min, Local and audio, one header
    QString truncated() const { return path("cut.lumo"); }       // header says 60 s, data holds about 10 s
    QString notRecording() const { return path("text.lumo"); }
    QString missing() const { return path("missing.lumo"); }

private:
    Recordings()
    {
        lumotest::makeFixture({"-o", m_dir.file("short.lumo"), "--duration", "8000"});
        lumotest::makeFixture({"-o", m_dir.file("nc.lumo"), "--streams", "local,content,audio", "--duration", "4000"});
        lumotest::makeFixture({"-o", m_dir.file("long.lumo"), "--streams", "local,audio", "--local", "h264:176x144:2:16",
                               "--duration", "340000"});
        lumotest::writeFile(m_dir.file("text.lumo"), {'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'l', 'l'});
        lumotest::makeFixture({"-o", m_dir.file("eleven.lumo"), "--streams", "local,audio", "--local",
                               "h264:176x144:5:48", "--duration", "660000"});
        // A recording cut while it was written: the header still says 60 s.
        lumotest::makeFixture({"-o", m_dir.file("cut.lumo"), "--streams", "local,audio", "--local", "h264:176x144:5:32",
                               "--duration", "60000"});
        std::vector<uint8_t> bytes = lumotest::readFile(m_dir.file("cut.lumo"));
        bytes.resize(bytes.size() / 6);
        bytes[28] = bytes[29] = bytes[30] = bytes[31] = 0; // the data end follows the file
        lumotest::writeFile(m_dir.file("cut.lumo"), bytes);
    }
    QString path(const char* name) const { return QString::fromStdString(m_dir.file(name)); }
    lumotest::TempDir m_dir;
};

// What the open dialog sets off once a file is chosen, for files the dialog
// itself would refuse (a missing one).
void loadDirectly(norrick_player& w, const QString& path)
{
    w.manager()->addFile(path);
    w.startLoading();
    ASSERT_TRUE(waitUntil([&] { return loadingDone(w); }));
    QApplication::processEvents();
}

// Where the moving square of the fixture's Local picture is at a play time,
// in picture pixels (the fixture tool's own picture source says).
QPoint squareAt(uint32_t playTimeMs, int width, int height)
{
    lumofixture::PictureSource source(lumofixture::Stream::Local, width, height, 1);
    AVFrame* frame = av_frame_alloc();
    frame->format = 0; // planar 4:2:0
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    source.draw(frame, playTimeMs);
    QPoint at(-1, -1);
    for (int y = 0; y < height && at.x() < 0; ++y)
        for (int x = 0; x < width; ++x)
            if (frame->data[0][y * frame->linesize[0] + x] == 235) {
                at = QPoint(x, y);
                break;
            }
    av_frame_free(&frame);
    return at;
}

// The square's top left corner on the screen, in picture pixels of a picture
// drawn into the rectangle `drawn`; (-1, -1) when there is none.
QPoint squareOnScreen(const RgbImage& image, const ScreenRect& drawn, int width, int height)
{
    for (int y = drawn.y; y < drawn.y + drawn.h; ++y)
        for (int x = drawn.x; x < drawn.x + drawn.w; ++x) {
            const auto px = image.pixel(x, y);
            if (px[0] > 200 && px[1] > 200 && px[2] > 200)
                return QPoint((x - drawn.x) * width / drawn.w, (y - drawn.y) * height / drawn.h);
        }
    return QPoint(-1, -1);
}

// Whether the Local picture on the screen is the recording's picture of some
// play time in [from, to] (a picture every intervalMs).
bool showsPictureBetween(norrick_player& w, uint32_t from, uint32_t to, uint32_t intervalMs = 200)
{
    constexpr int kW = 176, kH = 144;
    const ScreenRect drawn = w.manager()->videoThread().lastDrawnRect(3);
    const QPoint seen = squareOnScreen(w.manager()->screen()->readPixels(), drawn, kW, kH);
    for (uint32_t t = from / intervalMs * intervalMs; t <= to; t += intervalMs) {
        const QPoint expected = squareAt(t, kW, kH);
        if ((seen - expected).manhattanLength() <= 4)
            return true;
    }
    return false;
}

// The elapsed part of the time label in seconds.
int labelSeconds(norrick_player& w)
{
    const QStringList parts = w.form()->timeLabel->text().section('/', 0, 0).split(':');
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt() : -1;
}

// Pauses once two more pictures have been drawn; returns the clock. From then
// on the screen holds a picture from between then and the pause.
uint32_t pauseOncePicturesShow(norrick_player& w)
{
    const uint64_t shown = w.manager()->videoThread().shownCount();
    EXPECT_TRUE(waitUntil([&] { return w.manager()->videoThread().shownCount() > shown + 1; }));
    QTest::mouseClick(w.form()->pauseButton, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return w.manager()->readThread().isParked(); }));
    return w.manager()->getPlayTime();
}

void stopAndWait(norrick_player& w)
{
    if (w.manager()->m_nPlayState != kStopped)
        w.manager()->stopPlay();
    ASSERT_TRUE(waitUntil([&] { return w.manager()->m_nPlayState == kStopped && !w.playThread()->isRunning(); }));
    QApplication::processEvents();
}

} // namespace

TEST(PlayerWindow, FormGeometryAndStartState)
{
    norrick_player* w = freshWindow();
    Ui::norrick_player* ui = w->form();
    EXPECT_EQ(w->size(), QSize(1024, 679));
    EXPECT_EQ(w->minimumSize(), QSize(1024, 679));
    EXPECT_EQ(w->maximumSize(), QSize(1024, 679));
    struct {
        QWidget* widget;
        QRect rect;
    } const cases[] = {
        {ui->imgWidget, {0, 0, 1024, 576}},     {ui->progressBar, {0, 582, 1024, 8}},
        {ui->fileButton, {381, 607, 49, 49}},   {ui->fbButton, {435, 607, 49, 49}},
        {ui->opButton, {486, 602, 58, 58}},     {ui->pauseButton, {486, 602, 58, 58}},
        {ui->readLabel, {487, 603, 58, 58}},    {ui->ffButton, {546, 607, 49, 49}},
        {ui->stopButton, {601, 607, 49, 49}},   {ui->volLabel, {715, 620, 22, 22}},
        {ui->vollSlider, {740, 624, 90, 15}},   {ui->layoutButton, {840, 607, 49, 49}},
        {ui->convertButton, {895, 607, 49, 49}}, {ui->aboutButton, {949, 607, 49, 49}},
        {ui->closeButton, {1000, 660, 21, 21}}, {ui->textLabel, {225, 610, 150, 20}},
        {ui->timeLabel, {225, 630, 150, 20}},   {ui->logoLabel, {15, 618, 200, 27}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.widget->geometry(), c.rect) << c.widget->objectName().toStdString();
    EXPECT_TRUE(ui->opButton->isVisible());
    EXPECT_FALSE(ui->pauseButton->isVisible());
    EXPECT_FALSE(ui->closeButton->isVisible());
    EXPECT_FALSE(ui->readLabel->isVisible());
    EXPECT_EQ(ui->vollSlider->minimum(), 0);
    EXPECT_EQ(ui->vollSlider->maximum(), 100);
    EXPECT_EQ(ui->vollSlider->value(), 100);
    EXPECT_TRUE(ui->fileButton->styleSheet().contains("open-file-original.png"));
    EXPECT_TRUE(ui->vollSlider->styleSheet().contains("vol-original.png")); // from slider.qss
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_TRUE(w->m_strFileName.isNull());
}

TEST(PlayerWindow, TitleAndAboutBoxComeFromBrandingFiles)
{
    norrick_player* w = freshWindow();
    QSettings about(binDir() + "/about.ini", QSettings::IniFormat);
    QSettings version(binDir() + "/Version.ini", QSettings::IniFormat);
    const QString title = about.value("BRAND/UI_PREFIX_STRING").toString() + version.value("VERSION/UI_TAG_STRING").toString();
    ASSERT_FALSE(version.value("VERSION/UI_TAG_STRING").toString().isEmpty());
    EXPECT_EQ(w->windowTitle(), title);
    ModalAnswerer answerer;
    click(w->form()->aboutButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "About " + title);
    // The branding text, then the keys.
    EXPECT_EQ(answerer.boxes[0].text, about.value("ABOUT/TEXT_WORD").toString() + "\n\n" + norrick_player::keysText());
    EXPECT_FALSE(about.value("ABOUT/TEXT_WORD").toString().isEmpty());
    EXPECT_TRUE(w->form()->aboutButton->styleSheet().contains("info-mouse-over.png"));
}

TEST(PlayerWindow, TimeLabelFormats)
{
    norrick_player* w = freshWindow();
    struct {
        quint32 elapsed, total;
        const char* text;
    } const cases[] = {
        {83, 2700, "0:01:23/0:45:00"},
        {5, 40000, "00:00:05/11:06:40"},
        {35999, 35999, "9:59:59/9:59:59"},
        {0, 36000, "00:00:00/10:00:00"},
        {3600, 7200, "1:00:00/2:00:00"},
    };
    for (const auto& c : cases) {
        w->SetTimeLabel("call.lumo", c.elapsed, c.total);
        EXPECT_EQ(w->form()->timeLabel->text(), c.text);
        EXPECT_EQ(w->form()->textLabel->text(), "call.lumo");
    }
}

TEST(PlayerWindow, ButtonsWithoutFileWarnAndOfferTheOpenDialog)
{
    norrick_player* w = freshWindow();
    struct {
        QPushButton* button;
        const char* imageAfter;
    } const cases[] = {
        {w->form()->opButton, "play-original.png"},       {w->form()->stopButton, "stop-original.png"},
        {w->form()->ffButton, "forward-original.png"},    {w->form()->fbButton, "backward-original.png"},
        {w->form()->layoutButton, nullptr},              {w->form()->convertButton, nullptr},
    };
    for (const auto& c : cases) {
        ModalAnswerer answerer; // no file queued: the open dialog is cancelled
        click(c.button);
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.button->objectName().toStdString();
        EXPECT_EQ(answerer.boxes[0].title, "Warning");
        EXPECT_EQ(answerer.boxes[0].text, "Should load a lumo file first.");
        EXPECT_EQ(answerer.fileDialogs, 1);
        EXPECT_TRUE(w->m_strFileName.isNull());
        EXPECT_FALSE(w->loadingThread()->isRunning());
        EXPECT_FALSE(w->loadingThread()->m_bConvert);
        EXPECT_EQ(w->manager()->m_nPlayState, kStopped);
        if (c.imageAfter) {
            EXPECT_TRUE(c.button->styleSheet().contains(c.imageAfter)) << c.button->styleSheet().toStdString();
        }
    }
}

TEST(PlayerWindow, LoadsValidMissingAndNonRecordingFiles)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;

    // Failures before any file was loaded leave both labels empty.
    for (const QString& bad : {Recordings::get().missing(), Recordings::get().notRecording()}) {
        answerer.clear();
        loadDirectly(*w, bad);
        ASSERT_TRUE(waitUntil([&] { return answerer.boxes.size() == 1; }));
        EXPECT_EQ(answerer.boxes[0].title, "Warning");
        // The message, and the file it is about on a line of its own.
        EXPECT_EQ(answerer.boxes[0].text,
                  (bad.endsWith("missing.lumo") ? "Can't open the file !\n" : "Error file !\n") + bad);
        EXPECT_EQ(w->form()->textLabel->text(), "");
        EXPECT_EQ(w->form()->textLabel->toolTip(), "");
        EXPECT_TRUE(w->m_strFileName.isEmpty());
    }

    answerer.clear();
    loadDirectly(*w, Recordings::get().shortCall());
    EXPECT_TRUE(answerer.boxes.empty());
    const quint32 totalSeconds = (w->manager()->getTotalTime() + 500) / 1000;
    EXPECT_EQ(totalSeconds, 8u);
    EXPECT_EQ(w->form()->textLabel->text(), "short.lumo");
    EXPECT_EQ(w->form()->textLabel->toolTip(), Recordings::get().shortCall());
    EXPECT_EQ(w->form()->timeLabel->text(), "0:00:00/0:00:08");
    EXPECT_EQ(w->m_strFileName, Recordings::get().shortCall());

    // A failed load keeps the file that was loaded.
    answerer.clear();
    loadDirectly(*w, Recordings::get().notRecording());
    ASSERT_TRUE(waitUntil([&] { return answerer.boxes.size() == 1; }));
    EXPECT_EQ(answerer.boxes[0].text, "Error file !\n" + Recordings::get().notRecording());
    EXPECT_EQ(w->form()->textLabel->text(), "short.lumo");
    EXPECT_EQ(w->form()->timeLabel->text(), "0:00:00/0:00:08");
    EXPECT_EQ(w->manager()->currentFileName(), Recordings::get().shortCall());
}

TEST(PlayerWindow, PlayPauseResumeStop)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    Ui::norrick_player* ui = w->form();

    click(ui->opButton);
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    EXPECT_FALSE(ui->opButton->isVisible());
    EXPECT_TRUE(ui->pauseButton->isVisible());
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 1500; }));
    ASSERT_TRUE(waitUntil([&] { return ui->timeLabel->text().startsWith("0:00:0") && ui->timeLabel->text() != "0:00:00/0:00:08"; }));

    click(ui->pauseButton);
    EXPECT_EQ(w->manager()->m_nPlayState, kPaused);
    EXPECT_TRUE(ui->opButton->isVisible());
    EXPECT_FALSE(ui->pauseButton->isVisible());
    const uint32_t pausedAt = w->manager()->getPlayTime();
    QTest::qWait(300);
    EXPECT_LE(w->manager()->getPlayTime(), pausedAt + 20);
    // Paused, nothing changes: the screen is not drawn again and the hidden
    // loading animation does not run.
    ASSERT_TRUE(waitUntil([&] { return w->manager()->readThread().isParked(); }));
    const uint64_t presentsPaused = w->manager()->screen()->presentCount();
    QTest::qWait(700);
    EXPECT_EQ(w->manager()->screen()->presentCount(), presentsPaused) << "redrawn while paused";
    EXPECT_FALSE(ui->readLabel->isVisible());
    EXPECT_NE(ui->readLabel->movie()->state(), QMovie::Running);

    click(ui->opButton);
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    EXPECT_TRUE(ui->pauseButton->isVisible());

    click(ui->stopButton);
    ASSERT_TRUE(waitUntil([&] { return w->isPlayEnded(); }));
    EXPECT_EQ(w->manager()->m_nPlayState, kStopped);
    EXPECT_TRUE(ui->opButton->isVisible());
    EXPECT_FALSE(ui->pauseButton->isVisible());
    EXPECT_EQ(ui->progressBar->value(), 0);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
}

TEST(PlayerWindow, PlaybackToTheEndReturnsToStopped)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().nearContent());
    click(w->form()->opButton);
    ASSERT_EQ(w->manager()->m_nPlayState, kPlaying);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->m_nPlayState == kStopped && !w->playThread()->isRunning(); }, 60000));
    QApplication::processEvents();
    EXPECT_TRUE(w->isPlayEnded());
    EXPECT_TRUE(w->form()->opButton->isVisible());
    EXPECT_TRUE(w->playThread()->m_bNearEnd);
    EXPECT_TRUE(answerer.boxes.empty()); // an ordinary end is no error
}

TEST(PlayerWindow, JumpsAndLayoutWhilePlaying)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().longCall());
    Ui::norrick_player* ui = w->form();
    click(ui->opButton);
    ASSERT_EQ(w->manager()->m_nPlayState, kPlaying);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 500; }));

    click(ui->ffButton); // aims at 5:00, inside the 5:40 recording
    EXPECT_TRUE(ui->readLabel->isVisible());
    EXPECT_TRUE(ui->ffButton->styleSheet().contains("forward-mouse-over.png"));
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() >= 300000; }));
    w->setMovieStart(false);

    click(ui->ffButton); // 10:00 lies beyond the end: refused, nothing moves
    EXPECT_LT(w->manager()->getPlayTime(), 340000u);
    EXPECT_FALSE(ui->readLabel->isVisible());

    click(ui->fbButton); // back to 5:00
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() < 310000; }));
    EXPECT_GE(w->manager()->getPlayTime(), 300000u);
    EXPECT_TRUE(ui->fbButton->styleSheet().contains("backward-mouse-over.png"));

    click(ui->layoutButton);
    EXPECT_TRUE(ui->layoutButton->styleSheet().contains("slip-mouse-over.png"));
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    stopAndWait(*w);
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(PlayerWindow, LayoutButtonRearrangesTheStreams)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    click(w->form()->opButton);
    CSdlScreen* screen = w->manager()->screen();
    ASSERT_NE(screen, nullptr);
    auto snapshot = [&] { return screen->readPixels(); };
    ASSERT_TRUE(waitUntil([&] {
        const RgbImage img = snapshot();
        return !img.isNull() && img.pixel(512, 288) != std::array<uint8_t, 3>{0, 0, 0};
    }));
    const RgbImage before = snapshot();
    click(w->form()->layoutButton);
    ASSERT_TRUE(waitUntil([&] {
        const RgbImage now = snapshot();
        int differing = 0;
        for (int y = 8; y < 576; y += 64)
            for (int x = 8; x < 1024; x += 64)
                differing += now.pixel(x, y) != before.pixel(x, y);
        return differing > 20; // a new arrangement, not just the moving squares
    }));
    stopAndWait(*w);
}

TEST(PlayerWindow, ConvertWhilePlayingAnsweredNoKeepsPlaying)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    click(w->form()->opButton);
    ASSERT_EQ(w->manager()->m_nPlayState, kPlaying);
    answerer.queueButton(QMessageBox::No);
    click(w->form()->convertButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Lumoplayer is playing!");
    EXPECT_EQ(answerer.boxes[0].text, "Please stop playing first");
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    EXPECT_FALSE(w->loadingThread()->m_bConvert);
    stopAndWait(*w);
}

TEST(PlayerWindow, VolumeIsReportedWhenTheHandleIsReleased)
{
    norrick_player* w = freshWindow();
    QSlider* slider = w->form()->vollSlider;
    EXPECT_EQ(playbackVolume(), 100);
    // Drag the handle from the right end towards the left with the mouse.
    const QPoint start(slider->width() - 7, slider->height() / 2);
    const QPoint end(slider->width() / 3, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(end), slider->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    EXPECT_LT(slider->sliderPosition(), 100);
    EXPECT_EQ(playbackVolume(), 100); // still dragging: nothing reported
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_EQ(playbackVolume(), slider->value());
    EXPECT_LT(playbackVolume(), 60);
    EXPECT_GT(playbackVolume(), 0);
    w->setVolume(100);
}

TEST(PlayerWindow, HoverCountsOnlyStrictlyInsideAButton)
{
    norrick_player* w = freshWindow();
    struct {
        QPushButton* button;
        const char* normal;
        const char* hover;
    } const cases[] = {
        {w->form()->fileButton, "open-file-original.png", "open-file-mouse-over.png"},
        {w->form()->opButton, "play-original.png", "play-mouse-over.png"},
        {w->form()->aboutButton, "info-original.png", "info-mouse-over.png"},
        {w->form()->convertButton, "convert.png", "convert-mouse-over.png"},
    };
    for (const auto& c : cases) {
        const QRect r = c.button->geometry();
        auto moveTo = [&](int x, int y) {
            QMouseEvent e(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        moveTo(r.x(), r.y() + r.height() / 2);
        EXPECT_TRUE(c.button->styleSheet().contains(c.normal)) << c.normal;
        moveTo(r.x() + 1, r.y() + r.height() / 2);
        EXPECT_TRUE(c.button->styleSheet().contains(c.hover)) << c.hover;
        moveTo(r.x() + r.width(), r.y() + r.height() / 2);
        EXPECT_TRUE(c.button->styleSheet().contains(c.normal)) << c.normal;
    }
}

TEST(PlayerWindow, ConversionDialogOpensAfterALoadWithTheStreams)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    w->checkLoadingThread(); // never loaded: nothing opens
    EXPECT_FALSE(w->m_pConvertDialog->isVisible());

    loadDirectly(*w, Recordings::get().nearContent());
    QString count, types;
    int rows = -1;
    answerer.onDialog([&](QDialog* dialog) {
        count = dialog->findChild<QLabel*>("label_treamNo")->text();
        types = dialog->findChild<QLabel*>("label_streamType")->text();
        rows = dialog->findChild<QListView*>()->model()->rowCount();
        dialog->close();
    });
    // As after the convert button: the next poll opens the dialog.
    w->loadingThread()->m_bConvert = true;
    w->checkLoadingThread();
    EXPECT_EQ(count, "2");
    EXPECT_EQ(types, "Near/Content");
    EXPECT_GT(rows, 0);
    EXPECT_FALSE(w->loadingThread()->m_bConvert);
    EXPECT_FALSE(w->m_pConvertDialog->windowFlags() & Qt::WindowContextHelpButtonHint);
}

// Time spent paused must not hold back a later jump: it lands on 5:00 and
// the picture of 5:00 shows.
TEST(PlayerWindow, JumpAfterAPauseLandsOnTheMark)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().longCall());
    Ui::norrick_player* ui = w->form();
    click(ui->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 500; }));
    click(ui->pauseButton);
    QTest::qWait(2000);
    click(ui->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 1000; }));
    const uint32_t jumpedAt = lumo::tickCount();
    click(ui->ffButton);
    ASSERT_TRUE(waitUntil([&] { return !w->manager()->readThread().isJumping(); }));
    const uint32_t clock = w->manager()->getPlayTime();
    EXPECT_GE(clock, 300000u);
    EXPECT_LE(clock - 300000u, lumo::tickCount() - jumpedAt);
    const uint32_t pausedAt = pauseOncePicturesShow(*w);
    EXPECT_TRUE(showsPictureBetween(*w, 300000, pausedAt, 500)) << "paused at " << pausedAt; // two pictures a second
    ASSERT_TRUE(waitUntil([&] { return labelSeconds(*w) == int(PlayThread::roundedSeconds(pausedAt)); }));
    stopAndWait(*w);
    EXPECT_TRUE(answerer.boxes.empty());
}

// A click at 70 % of the progress bar of an eleven-minute recording plays on
// from 7:42 with the pictures of 7:42; a click while paused shows the new
// point's picture and stays paused.
TEST(PlayerWindow, ClickOnTheProgressBarPlaysFromThatPoint)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().elevenMinutes());
    Ui::norrick_player* ui = w->form();
    ASSERT_EQ(w->manager()->getTotalTime(), 660000u);
    click(ui->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 300; }));

    QTest::mouseClick(ui->progressBar, Qt::LeftButton, Qt::NoModifier, QPoint(int(0.7 * ui->progressBar->width()), 4));
    EXPECT_TRUE(waitUntil([&] { return std::abs(labelSeconds(*w) - 462) <= 1; })) << ui->timeLabel->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !w->manager()->readThread().isJumping(); }));
    const uint32_t landed = w->manager()->getPlayTime();
    EXPECT_GE(landed, 461000u);
    const uint32_t pausedAt = pauseOncePicturesShow(*w);
    EXPECT_TRUE(showsPictureBetween(*w, 461000, pausedAt)) << "paused at " << pausedAt;

    // Paused: a drag from 10 % to 30 % shows the picture of 3:18 and stays paused.
    const uint64_t shownPaused = w->manager()->videoThread().shownCount();
    const int y = 4;
    QTest::mousePress(ui->progressBar, Qt::LeftButton, Qt::NoModifier, QPoint(int(0.1 * ui->progressBar->width()), y));
    QMouseEvent drag(QEvent::MouseMove, QPointF(0.3 * ui->progressBar->width(), y),
                     ui->progressBar->mapToGlobal(QPointF(0.3 * ui->progressBar->width(), y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui->progressBar, &drag);
    EXPECT_EQ(ui->progressBar->value(), 30) << "the bar follows the drag";
    QTest::mouseRelease(ui->progressBar, Qt::LeftButton, Qt::NoModifier, QPoint(int(0.3 * ui->progressBar->width()), y));
    const uint32_t target = uint32_t(0.3 * ui->progressBar->width()) * 659999u / uint32_t(ui->progressBar->width());
    ASSERT_TRUE(waitUntil([&] { return w->manager()->videoThread().shownCount() > shownPaused; }));
    ASSERT_TRUE(waitUntil([&] { return w->manager()->readThread().isParked(); }));
    EXPECT_EQ(w->manager()->m_nPlayState, kPaused);
    EXPECT_LE(std::abs(int(w->manager()->getPlayTime()) - int(target)), 2);
    // (A report sampled before the drag may still arrive; the next one shows the new point.)
    EXPECT_TRUE(waitUntil([&] { return labelSeconds(*w) == int(PlayThread::roundedSeconds(target)); }))
        << ui->timeLabel->text().toStdString();
    EXPECT_TRUE(showsPictureBetween(*w, target, target + 200));
    stopAndWait(*w);
    EXPECT_TRUE(answerer.boxes.empty());
}

// Each key does what its button does.
TEST(PlayerWindow, KeysDriveThePlayer)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().longCall());
    Ui::norrick_player* ui = w->form();
    w->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return w->isActiveWindow(); }));

    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->getPlayTime() > 300; }));
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(w->manager()->m_nPlayState, kPaused);
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);

    QTest::keyClick(w, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return !w->manager()->readThread().isJumping() && w->manager()->getPlayTime() >= 300000; }));
    QTest::keyClick(w, Qt::Key_Left);
    ASSERT_TRUE(waitUntil([&] { return !w->manager()->readThread().isJumping(); }));
    EXPECT_GE(w->manager()->getPlayTime(), 300000u);
    EXPECT_LT(w->manager()->getPlayTime(), 340000u);

    ASSERT_TRUE(waitUntil([&] { return w->manager()->videoThread().streamType() == 0; }));
    QTest::keyClick(w, Qt::Key_L); // Local only: one layout, the name says so
    EXPECT_TRUE(ui->layoutButton->toolTip().contains("Near only")) << ui->layoutButton->toolTip().toStdString();

    w->setVolume(50);
    ui->vollSlider->setValue(50);
    QTest::keyClick(w, Qt::Key_Up);
    EXPECT_EQ(playbackVolume(), 60);
    QTest::keyClick(w, Qt::Key_Down);
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_EQ(playbackVolume(), 40);
    QTest::keyClick(w, Qt::Key_M);
    EXPECT_TRUE(w->isMuted());
    EXPECT_EQ(playbackVolume(), 0);
    QTest::keyClick(w, Qt::Key_M);
    EXPECT_EQ(playbackVolume(), 40);

    QTest::keyClick(w, Qt::Key_F);
    EXPECT_TRUE(w->isVideoFullScreen());
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVideoFullScreen());
    EXPECT_EQ(w->size(), QSize(1024, 679));

    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier); // the open dialog, cancelled
    EXPECT_EQ(answerer.fileDialogs, 1);
    w->activateWindow(); // back from the dialog
    ASSERT_TRUE(waitUntil([&] { return w->isActiveWindow(); }));

    // Ctrl+Q: playback stopped and the window closed.
    if (w->manager()->m_nPlayState == kStopped)
        click(ui->opButton);
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(waitUntil([&] { return w->manager()->m_nPlayState == kStopped; }));
    ui->vollSlider->setValue(100);
    w->setVolume(100);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
    // A closed window has given up its native windows, the video area's too:
    // the next test gets a new window, as a new start of the program would.
    window.reset();
}

// Full screen: the video area fills the whole X screen with the layout scaled
// to fit and black bars above and below; Esc brings the controls back.
TEST(PlayerWindow, FullScreenFillsTheScreenWithTheLayout)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    const uint64_t shown = w->manager()->videoThread().shownCount();
    click(w->form()->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->videoThread().shownCount() > shown + 10; }));
    QTest::mouseDClick(w->form()->imgWidget, Qt::LeftButton);
    ASSERT_TRUE(w->isVideoFullScreen());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry().size(), QSize(1600, 1200));
    ASSERT_TRUE(waitUntil([&] { return w->geometry() == screen->geometry(); }));
    click(w->form()->pauseButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->readThread().isParked(); }));
    QTest::qWait(500);
    w->manager()->updateScreen();
    // 16:9 in 4:3: the picture 1600 x 900 at y = 150, black above and below.
    const QImage shot = screen->grabWindow(0).toImage();
    ASSERT_EQ(shot.size(), QSize(1600, 1200));
    const RgbImage image = w->manager()->screen()->readPixels();
    int wrong = 0, checked = 0;
    for (int y = 0; y < 1200; y += 25) {
        for (int x = 0; x < 1600; x += 25) {
            const QColor c = shot.pixelColor(x, y);
            ++checked;
            if (y < 150 || y >= 1050) {
                wrong += c.red() + c.green() + c.blue() > 30;
                continue;
            }
            // The same place of the 1024 x 576 image the screen keeps.
            const auto px = image.pixel(x * 1024 / 1600, (y - 150) * 576 / 900);
            wrong += std::abs(c.red() - px[0]) + std::abs(c.green() - px[1]) + std::abs(c.blue() - px[2]) > 90;
        }
    }
    QProcess info;
    info.start("xwininfo", {"-id", QString::number(w->winId())});
    info.waitForFinished();
    QProcess child;
    child.start("xwininfo", {"-id", QString::number(w->form()->imgWidget->winId())});
    child.waitForFinished();
    EXPECT_LT(wrong, checked / 50) << wrong << " of " << checked << " pixels differ; window "
                                   << info.readAllStandardOutput().toStdString() << " video area "
                                   << child.readAllStandardOutput().toStdString();
    EXPECT_GT(image.pixel(512, 288)[0] + image.pixel(512, 288)[1] + image.pixel(512, 288)[2], 0);
    shot.save(QString::fromStdString(lumotest::binDir()) + "/../screenshot-fullscreen.png");

    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVideoFullScreen());
    ASSERT_TRUE(waitUntil([&] { return w->size() == QSize(1024, 679); }));
    EXPECT_EQ(w->form()->imgWidget->geometry(), QRect(0, 0, 1024, 576));
    stopAndWait(*w);
}

// The layout button works while paused: the paused picture is drawn again in
// the new arrangement, and the tool tip names it.
TEST(PlayerWindow, LayoutSwitchWhilePausedRedrawsThePicture)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    const uint64_t shown = w->manager()->videoThread().shownCount();
    click(w->form()->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->videoThread().shownCount() > shown + 10; }));
    click(w->form()->pauseButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->readThread().isParked(); }));
    QTest::qWait(400);
    CSdlScreen* screen = w->manager()->screen();
    const RgbImage before = screen->readPixels();
    const QString tipBefore = w->form()->layoutButton->toolTip();
    click(w->form()->layoutButton);
    const RgbImage after = screen->readPixels();
    int differing = 0, lit = 0;
    for (int y = 8; y < 576; y += 32)
        for (int x = 8; x < 1024; x += 32) {
            differing += after.pixel(x, y) != before.pixel(x, y);
            lit += after.pixel(x, y) != std::array<uint8_t, 3>{0, 0, 0};
        }
    EXPECT_GT(differing, 40) << "a new arrangement";
    EXPECT_GT(lit, 100) << "with the paused pictures in it";
    EXPECT_EQ(w->manager()->m_nPlayState, kPaused);
    EXPECT_TRUE(w->form()->layoutButton->toolTip().startsWith("change layout (now: "));
    EXPECT_NE(w->form()->layoutButton->toolTip(), tipBefore);
    stopAndWait(*w);
}

// Mute by clicking the volume icon: the sound device gets silence, and the
// sound again after a second click.
TEST(PlayerWindow, MuteSilencesTheSoundOutput)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().longCall());
    const QString sound = qEnvironmentVariable("SDL_DISKAUDIOFILE");
    ASSERT_FALSE(sound.isEmpty());
    click(w->form()->opButton);
    auto size = [&] { return QFileInfo(sound).size(); };
    auto bytesAfter = [&](qint64 from, qint64 count) {
        EXPECT_TRUE(waitUntil([&] { return size() >= from + count; }));
        QFile f(sound);
        f.open(QIODevice::ReadOnly);
        f.seek(from);
        return f.read(count);
    };
    auto loud = [](const QByteArray& pcm) {
        int n = 0;
        for (char c : pcm)
            n += c != 0;
        return n > pcm.size() / 4;
    };
    ASSERT_TRUE(waitUntil([&] { return size() > 32000; }));
    EXPECT_TRUE(loud(bytesAfter(size(), 8000))) << "the recording's tone plays";
    QTest::mouseClick(w->form()->volLabel, Qt::LeftButton);
    EXPECT_TRUE(w->isMuted());
    // What the device had taken before the click may still come out: skip it.
    const QByteArray muted = bytesAfter(size() + 3 * 2560, 8000);
    EXPECT_EQ(muted.count('\0'), muted.size()) << "silence while muted";
    QTest::mouseClick(w->form()->volLabel, Qt::LeftButton);
    EXPECT_FALSE(w->isMuted());
    EXPECT_TRUE(loud(bytesAfter(size() + 3 * 2560, 8000))) << "the sound is back";
    stopAndWait(*w);
}

// A .lumo file dropped on the window is opened and played, like Open.
TEST(PlayerWindow, DroppedRecordingIsOpened)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Recordings::get().nearContent())});
    QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(500, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    EXPECT_EQ(w->m_strFileName, Recordings::get().nearContent());
    EXPECT_EQ(w->manager()->m_nPlayState, kPlaying);
    EXPECT_TRUE(waitUntil([&] { return w->form()->textLabel->toolTip() == Recordings::get().nearContent(); }));

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile("/etc/hostname")});
    QDragEnterEvent refused(QPoint(500, 300), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(w, &refused);
    EXPECT_FALSE(refused.isAccepted()) << "only recordings are taken";
    stopAndWait(*w);
}

// The play button shows its plain image once the pointer is elsewhere, after
// a pause by key and at the end of playback.
TEST(PlayerWindow, PlayButtonHoverGoesWithThePointer)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    QCursor::setPos(1500, 1100); // outside the window
    loadDirectly(*w, Recordings::get().nearContent());
    Ui::norrick_player* ui = w->form();
    click(ui->opButton);
    w->releasePauseBtn();
    EXPECT_TRUE(ui->opButton->styleSheet().contains("play-original.png")) << ui->opButton->styleSheet().toStdString();
    w->releaseOpBtn();
    ASSERT_TRUE(waitUntil([&] { return w->isPlayEnded() && ui->opButton->isVisible(); }, 60000));
    EXPECT_TRUE(ui->opButton->styleSheet().contains("play-original.png")) << ui->opButton->styleSheet().toStdString();
}

// A recording cut while it was written shows the length of what it holds and
// says once that it ends early.
TEST(PlayerWindow, TruncatedRecordingShowsItsRealLength)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().truncated());
    EXPECT_TRUE(answerer.boxes.empty());
    const uint32_t total = w->manager()->getTotalTime();
    EXPECT_TRUE(w->manager()->endsEarly());
    EXPECT_GT(total, 7000u);
    EXPECT_LT(total, 13000u);
    const QString totalText = w->form()->timeLabel->text().section('/', 1);
    EXPECT_EQ(totalText, QString("0:00:%1").arg(PlayThread::roundedSeconds(total), 2, 10, QChar('0')));
    EXPECT_TRUE(w->form()->textLabel->text().startsWith("The recording ends early")) << w->form()->textLabel->text().toStdString();
    // A whole recording says nothing of the kind.
    loadDirectly(*w, Recordings::get().shortCall());
    EXPECT_FALSE(w->manager()->endsEarly());
    EXPECT_EQ(w->form()->textLabel->text(), "short.lumo");
}

// A named pipe is refused at once, naming the file; nothing waits for a writer.
TEST(PlayerWindow, NamedPipeIsRefusedAtOnce)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    lumotest::TempDir dir;
    const QString fifo = QString::fromStdString(dir.file("pipe.lumo"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    w->manager()->addFile(fifo);
    w->startLoading();
    ASSERT_TRUE(waitUntil([&] { return loadingDone(*w); }, 5000)) << "the load did not block on the pipe";
    ASSERT_TRUE(waitUntil([&] { return answerer.boxes.size() == 1; }));
    EXPECT_EQ(answerer.boxes[0].text, "Error file !\n" + fifo);
}

// Convert ends only the converter a player started and left behind (its
// process id and start time recorded), never another process of that name.
TEST(PlayerWindow, ConvertEndsOnlyTheConverterAPlayerLeftBehind)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    lumotest::TempDir dir;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path()));
    // Stand-ins named like the converter: one the user started by hand, one a killed player left.
    const QString fake = QString::fromStdString(dir.file("lumoconverter"));
    ASSERT_TRUE(QFile::copy("/bin/sleep", fake));
    QProcess byHand, leftBehind;
    byHand.start(fake, {"60"});
    leftBehind.start(fake, {"60"});
    ASSERT_TRUE(byHand.waitForStarted() && leftBehind.waitForStarted());
    rememberConverter(leftBehind.processId());
    ASSERT_TRUE(QFile::exists(converterRecordPath()));

    loadDirectly(*w, Recordings::get().nearContent());
    answerer.onDialog([](QDialog* dialog) { dialog->close(); });
    click(w->form()->convertButton);
    ASSERT_TRUE(waitUntil([&] { return !w->loadingThread()->m_bConvert; }));
    // (Its end may have been seen already while the dialog ran.)
    EXPECT_TRUE(leftBehind.state() == QProcess::NotRunning || leftBehind.waitForFinished(5000))
        << "the converter left behind is ended";
    EXPECT_EQ(byHand.state(), QProcess::Running) << "the one started by hand lives on";
    EXPECT_FALSE(QFile::exists(converterRecordPath()));

    // A record whose process id now belongs to another process (a different
    // start time) ends nothing.
    QFile record(converterRecordPath());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QByteArray::number(byHand.processId()) + " 12345\n");
    record.close();
    ModalAnswerer again; // the answerer above is done with this dialog
    again.onDialog([](QDialog* dialog) { dialog->close(); });
    click(w->form()->convertButton);
    ASSERT_TRUE(waitUntil([&] { return !w->loadingThread()->m_bConvert; }));
    EXPECT_EQ(byHand.state(), QProcess::Running);
    byHand.kill();
    byHand.waitForFinished();
    qunsetenv("XDG_RUNTIME_DIR");
}

// The loading thread needs no window: it works on a manager and reports
// through its signals alone.
TEST(LoadingThread, ReportsThroughSignalsWithoutAWindow)
{
    CManager manager(freshWindow()->manager()->screen());
    CLoadingThread loader(&manager);
    QString loaded, warning;
    quint32 total = 0;
    QObject::connect(&loader, &CLoadingThread::fileLoaded, [&](const QString& path) { loaded = path; });
    QObject::connect(&loader, &CLoadingThread::showWarning, [&](const QString& text) { warning = text; });
    QObject::connect(&loader, &CLoadingThread::setTimeLabel, [&](const QString&, quint32, quint32 t) { total = t; });
    manager.addFile(Recordings::get().shortCall());
    loader.startLoading(QString());
    ASSERT_TRUE(waitUntil([&] { return loader.isFinished() && !loaded.isEmpty(); }));
    EXPECT_EQ(loaded, Recordings::get().shortCall());
    EXPECT_EQ(loader.loadedFile(), Recordings::get().shortCall());
    EXPECT_EQ(total, 8u);
    // A failed load keeps the file loaded before and names the one that failed.
    manager.addFile(Recordings::get().notRecording());
    loader.startLoading(loader.loadedFile());
    ASSERT_TRUE(waitUntil([&] { return loader.isFinished() && !warning.isEmpty(); }));
    EXPECT_EQ(warning, "Error file !\n" + Recordings::get().notRecording());
    EXPECT_EQ(loader.loadedFile(), Recordings::get().shortCall());
    EXPECT_EQ(manager.currentFileName(), Recordings::get().shortCall());
}

// The window as users see it, for the record.
TEST(PlayerWindow, Screenshot)
{
    norrick_player* w = freshWindow();
    ModalAnswerer answerer;
    loadDirectly(*w, Recordings::get().shortCall());
    const uint64_t shown = w->manager()->videoThread().shownCount();
    click(w->form()->opButton);
    ASSERT_TRUE(waitUntil([&] { return w->manager()->videoThread().shownCount() > shown + 20; }));
    click(w->form()->pauseButton);
    QTest::qWait(500);
    w->manager()->updateScreen();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(w->geometry());
    EXPECT_TRUE(shot.save(QString::fromStdString(lumotest::binDir()) + "/../screenshot-window.png"));
    stopAndWait(*w);
}

int main(int argc, char** argv)
{
    // The sound goes to a file, where the mute test listens to it.
    lumotest::TempDir sound;
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QByteArray::fromStdString(sound.file("sound.raw")));
    return guitest::runGuiTests(argc, argv, [] { window.reset(); });
}
