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
#include "norrick_player.h"
#include "norrick_player_form.h"

#include <QFile>
#include <QSettings>
#include <QListView>
#include <QMouseEvent>
#include <QTest>

#include <memory>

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
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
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
    EXPECT_EQ(answerer.boxes[0].text, about.value("ABOUT/TEXT_WORD").toString());
    EXPECT_FALSE(answerer.boxes[0].text.isEmpty());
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
        EXPECT_EQ(answerer.boxes[0].text, bad.endsWith("missing.lumo") ? "Can't open the file !" : "Error file !");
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
    EXPECT_EQ(answerer.boxes[0].text, "Error file !");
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

int main(int argc, char** argv)
{
    return guitest::runGuiTests(argc, argv, [] { window.reset(); });
}
