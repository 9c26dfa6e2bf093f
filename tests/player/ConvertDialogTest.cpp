// The conversion dialog with the real converter on fixture recordings.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "AppDirectory.h"
#include "LumoConvert.h"
#include "LumoConvert_form.h"
#include "LumoConvert_thread.h"
#include "myListView.h"
#include "server_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>

using guitest::ModalAnswerer;
using guitest::waitUntil;

namespace {

QString binDir() { return QString::fromStdString(lumotest::binDir()); }

// Every recording and movie of this file lives in one folder; HOME points at
// another, so the converter's user folder is ours alone.
class Scene {
public:
    // Returns one Scene for the whole process, built on first use. Because the constructor changes
    // HOME, every test that touches Scene from then on runs with HOME in the scene's own folder,
    // and the recordings are made only once.
    static Scene& get()
    {
        static Scene s;
        return s;
    }
    // Only joins the folder and the name, so it can name a file that does not exist, as
    // "gone.lumo" does for the missing-input case.
    QString file(const QString& name) const { return QString::fromStdString(m_dir.path()) + "/" + name; }
    QString tiny() const { return file("tiny.lumo"); }       // all three streams, 1 s
    QString slow() const { return file("slow.lumo"); }       // H.263 to re-encode: time to watch and cancel
    QString h261() const { return file("h261.lumo"); }

private:
    // m_dir and m_home are members, so both folders exist before this body runs. HOME is set
    // before any fixture is made, so the fixture tool and the converter runs after it see this
    // home.
    Scene()
    {
        qputenv("HOME", QByteArray::fromStdString(m_home.path()));
        const std::string small = "h264:176x144:5:32";
        lumotest::makeFixture({"-o", m_dir.file("tiny.lumo"), "--duration", "1000", "--local", small, "--remote", small,
                               "--content", small, "--info"});
        const std::string h263 = "h263:352x288:25:384";
        lumotest::makeFixture({"-o", m_dir.file("slow.lumo"), "--duration", "40000", "--local", h263, "--remote", h263,
                               "--content", "h263:704x576:25:512", "--info"});
        // Only Local and audio streams, coded as H.261: the recording the converter refuses with
        // the H.261 message below.
        lumotest::makeFixture({"-o", m_dir.file("h261.lumo"), "--streams", "local,audio", "--local", "h261:176x144:5:32",
                               "--duration", "1000", "--info"});
    }
    // Both folders live as long as the static Scene, so the recordings stay in place across all
    // tests of the run.
    lumotest::TempDir m_dir;
    lumotest::TempDir m_home;
};

struct Dialog {
    // The app directory is set before the dialog is made, and the list is filled before the stream
    // number and type are set. The four sizes are Near, Far, Content and audio, in the order the
    // size tests below use. The default mask 7 offers layouts of all three streams.
    explicit Dialog(const QString& recording, int streamCount = 3, quint32 mask = 7)
    {
        setAppDirectory(binDir());
        dialog = std::make_unique<LumoConvert>();
        dialog->setConvertFile(recording);
        const qint64 sizes[4] = {1000000, 2000000, 3000000, 500000};
        dialog->listLayouts(mask, sizes);
        dialog->setStreamNumber(streamCount);
        dialog->setStreamType("Near/Far/Content");
        dialog->show();
    }
    Ui::LumoConvert* ui() const { return dialog->form(); }
    // Gives -1 when the layout is not in the list, and select() would then pass an invalid index.
    int rowOf(int layoutId) const { return int(dialog->layoutIds().indexOf(layoutId)); }
    // Adds each row with QItemSelectionModel::Select, so rows chosen by earlier calls stay
    // selected.
    void select(const QList<int>& layoutIds)
    {
        for (int id : layoutIds) {
            const QModelIndex index = dialog->listView()->model()->index(rowOf(id), 0);
            dialog->listView()->selectionModel()->select(index, QItemSelectionModel::Select);
        }
    }
    // Runs one conversion from the OK button to its result message.
    QString convert(ModalAnswerer& answerer)
    {
        QString message;
        QObject::connect(dialog.get(), &LumoConvert::conversionEnded, [&](const QString& m) { message = m; });
        QTest::mouseClick(ui()->btn_ok, Qt::LeftButton);
        // OK did not start a run: a refused destination or a declined replace question. Boxes of
        // that kind were already answered by `answerer`, and the empty string tells callers that
        // nothing ran.
        if (!dialog->isConverting())
            return QString();
        // Both conditions are needed, because the message can arrive before the dialog leaves its
        // converting state. The limit is 300 s.
        EXPECT_TRUE(waitUntil([&] { return !message.isEmpty() && !dialog->isConverting(); }, 300000));
        // Each finished run must end with a box titled "LumoConverter", the last one recorded.
        EXPECT_TRUE(answerer.boxes.size() >= 1 && answerer.boxes.back().title == "LumoConverter");
        return message;
    }
    std::unique_ptr<LumoConvert> dialog;
};

// Builds the movie path the converter writes: the recording path without its extension, "_", the
// layout's description from layout.ini, then the extension. For example, /x/tiny.lumo with layout
// 0, whose description is Near, gives /x/tiny_Near.mov.
QString movieOf(const QString& recording, int layoutId, const QString& extension = ".mov")
{
    QSettings layouts(binDir() + "/layout.ini", QSettings::IniFormat);
    const QString base = recording.left(recording.lastIndexOf('.'));
    return base + "_" + layouts.value(QString("%1/description").arg(layoutId)).toString() + extension;
}

// Writes the 11 bytes of "dummy movie". Tests tell a kept dummy from a rewritten movie by that
// size, or by a size above 1000. A failed open ends only this helper.
void writeDummy(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dummy movie");
}

} // namespace

// The dialog lists a layout only when every stream bit in its Types is in the mask. With mask 5,
// Types 1 qualifies, but Types 3 does not, because 3 & 5 is 1. Mask 0 admits only layouts whose
// Types is 0.
TEST(ConvertDialog, ListsOnlyLayoutsWhoseStreamsThereAre)
{
    QSettings layouts(binDir() + "/layout.ini", QSettings::IniFormat);
    const int count = layouts.value("LayoutNum/Num").toInt();
    ASSERT_GT(count, 0);
    for (quint32 mask : {1u, 2u, 5u, 6u, 7u, 0u}) {
        Dialog d(Scene::get().tiny(), 1, mask);
        QList<int> expected;
        for (int i = 0; i < count; ++i) {
            const quint32 types = layouts.value(QString("%1/Types").arg(i)).toUInt();
            if ((types & mask) == types)
                expected << i;
        }
        EXPECT_EQ(d.dialog->layoutIds(), expected) << mask;
        // Reads the view's model member directly to check each row's text, icon and drag flag.
        QStandardItemModel* model = d.dialog->listView()->m_pModel;
        ASSERT_EQ(model->rowCount(), expected.size());
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString description = layouts.value(QString("%1/description").arg(expected[r])).toString();
            EXPECT_TRUE(model->item(r)->text().startsWith(description + "\nsize:")) << model->item(r)->text().toStdString();
            EXPECT_FALSE(model->item(r)->icon().isNull());
            EXPECT_FALSE(model->item(r)->isDragEnabled());
        }
    }
}

// The sizes show that the sum is cut down to whole decimal megabytes. Layout 0 is 12000000 +
// 999999 = 12999999, shown as 12MB. Layout 9 is 7000000 + 30000000 + 999999 = 37999999, shown as
// 37MB, where a division by 1048576 would give 36.
TEST(ConvertDialog, SizeCountsTheShownStreamsAndAudioInWholeMegabytes)
{
    setAppDirectory(binDir());
    LumoConvert dialog;
    const qint64 sizes[4] = {12000000, 7000000, 30000000, 999999}; // Near, Far, Content, audio
    dialog.listLayouts(7, sizes);
    struct {
        int layoutId; // by its Types: 0 Near, 3 Near+Far, 9 Far+Content, 11 all
        const char* size;
    } const cases[] = {{0, "size:12MB"}, {3, "size:19MB"}, {9, "size:37MB"}, {11, "size:49MB"}};
    for (const auto& c : cases) {
        const int row = int(dialog.layoutIds().indexOf(c.layoutId));
        ASSERT_GE(row, 0);
        EXPECT_TRUE(dialog.listView()->m_pModel->item(row)->text().endsWith(QString("\n") + c.size))
            << dialog.listView()->m_pModel->item(row)->text().toStdString();
    }
}

// An MP4 movie holds a newly coded picture and AAC sound: the shown streams'
// bytes and an eighth of the PCM. The estimates follow the check box.
TEST(ConvertDialog, SizeFitsTheChosenFormat)
{
    setAppDirectory(binDir());
    LumoConvert dialog;
    const qint64 sizes[4] = {12000000, 7000000, 30000000, 16000000}; // Near, Far, Content, audio PCM
    dialog.listLayouts(7, sizes);
    struct {
        int layoutId;
        const char* mov;
        const char* mp4;
    } const cases[] = {{0, "size:28MB", "size:14MB"}, {3, "size:35MB", "size:21MB"}, {9, "size:53MB", "size:39MB"},
                       {11, "size:65MB", "size:51MB"}};
    for (bool mp4 : {false, true, false}) {
        dialog.form()->checkBox_mp4->setChecked(mp4);
        EXPECT_EQ(dialog.movieFormat(), mp4 ? lumo::MovieFormat::Mp4 : lumo::MovieFormat::Mov);
        for (const auto& c : cases) {
            const int row = int(dialog.layoutIds().indexOf(c.layoutId));
            ASSERT_GE(row, 0);
            const QString text = dialog.listView()->m_pModel->item(row)->text();
            EXPECT_TRUE(text.endsWith(QString("\n") + (mp4 ? c.mp4 : c.mov))) << text.toStdString();
        }
    }
}

TEST(ConvertDialog, PreviewFollowsThePointer)
{
    Dialog d(Scene::get().tiny());
    myListView* list = d.dialog->listView();
    // Opens the preview for row 2 without a real hover, then checks its fixed height, its parent
    // and the row it remembers.
    list->popWindow(list->model()->index(2, 0));
    EXPECT_TRUE(list->m_pPreview->isVisible());
    EXPECT_EQ(list->m_pPreview->height(), myListView::kPreviewHeight);
    EXPECT_EQ(list->m_pPreview->parentWidget(), d.dialog.get());
    EXPECT_EQ(list->m_nPreviewRow, 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), d.dialog->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // A move at dialog point (5, 5) is sent to the dialog and must hide the preview.
    QApplication::sendEvent(d.dialog.get(), &move);
    EXPECT_FALSE(list->m_pPreview->isVisible());
}

// The preview is part of the dialog: inside it, never a window of its own,
// and gone once the pointer leaves the list.
TEST(ConvertDialog, PreviewStaysInsideTheDialogAndGoesOnLeave)
{
    Dialog d(Scene::get().tiny());
    myListView* list = d.dialog->listView();
    // Row 0 and row 3 are both checked. For row 3 a picture of the dialog is saved one folder
    // above the program folder.
    for (int row : {0, 3}) {
        list->popWindow(list->model()->index(row, 0));
        ASSERT_TRUE(list->m_pPreview->isVisible());
        EXPECT_FALSE(list->m_pPreview->isWindow());
        EXPECT_TRUE(d.dialog->rect().contains(list->m_pPreview->geometry())) << row;
        if (row == 3) // for the record: the dialog as users see it
            d.dialog->grab().save(binDir() + "/../screenshot-dialog.png");
        // The Leave event goes to the list itself, as when the pointer leaves it.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(list, &leave);
        EXPECT_FALSE(list->m_pPreview->isVisible()) << row;
    }
}

// Nothing of the form is cut off: the labels hold their texts and each
// layout's whole name is its tool tip.
TEST(ConvertDialog, TextsAreShownWhole)
{
    Dialog d(Scene::get().tiny());
    // Each label must fit its text in its width and end left of label_treamNo.
    for (QLabel* label : {d.ui()->label_2, d.ui()->label_3}) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), d.ui()->label_treamNo->geometry().left());
    }
    QStandardItemModel* model = d.dialog->listView()->m_pModel;
    ASSERT_GT(model->rowCount(), 0);
    // The tool tip must equal the full item text, size line included.
    for (int r = 0; r < model->rowCount(); ++r)
        EXPECT_EQ(model->item(r)->toolTip(), model->item(r)->text());
}

// Return in the destination field starts the conversion (OK is the default
// button) instead of closing the dialog.
TEST(ConvertDialog, ReturnInTheDestinationFieldStartsTheConversion)
{
    // Connects to the signal itself instead of using Dialog::convert, because the run is started
    // by Return and not by the OK button.
    ModalAnswerer answerer;
    Dialog d(Scene::get().tiny());
    lumotest::TempDir destination;
    QString message;
    QObject::connect(d.dialog.get(), &LumoConvert::conversionEnded, [&](const QString& m) { message = m; });
    // Ticking the box enables the destination field; the temporary folder is then typed into it.
    QTest::mouseClick(d.ui()->checkBox_choose, Qt::LeftButton);
    d.ui()->lineEdit->setText(QString::fromStdString(destination.path()));
    d.ui()->lineEdit->setFocus();
    QTest::keyClick(d.ui()->lineEdit, Qt::Key_Return);
    // The dialog must still be shown right after Return and again after the run ends.
    EXPECT_TRUE(d.dialog->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !message.isEmpty(); }, 300000));
    EXPECT_EQ(message, "Conversion completed.");
    EXPECT_TRUE(d.dialog->isVisible());
    EXPECT_FALSE(QDir(QString::fromStdString(destination.path())).entryList({"*.mov"}).isEmpty());
}

// Each case lists what exists, what the questions are answered, what is converted and how many
// questions appear. With NoToAll, only the first existing movie is asked about: 3 and 9 exist, yet
// one question comes and only 0 is converted. YesToAll likewise asks once and converts 11, 1 and
// 2. Ok counts as a yes. When both questions are declined, nothing runs.
TEST(ConvertDialog, ReplaceQuestionDecidesTheLayoutList)
{
    using B = QMessageBox::StandardButton;
    struct Case {
        QList<int> selected;
        QList<int> existing;
        QList<B> answers;
        QList<int> converted;
        size_t questions;
    } const cases[] = {
        {{0, 1, 2}, {1}, {QMessageBox::No}, {0, 2}, 1},
        {{0, 1, 2}, {1}, {QMessageBox::Ok}, {0, 1, 2}, 1},
        {{3, 0, 9}, {3, 9}, {QMessageBox::NoToAll}, {0}, 1},
        {{11, 1, 2}, {11, 1}, {QMessageBox::YesToAll}, {11, 1, 2}, 1},
        {{0, 1}, {0, 1}, {QMessageBox::No, QMessageBox::No}, {}, 2}, // everything declined: nothing runs
    };
    for (const Case& c : cases) {
        const QString recording = Scene::get().tiny();
        // Clears movies left by earlier cases or tests for the ids below 18, so only this case's
        // dummies exist.
        for (int id = 0; id < 18; ++id)
            QFile::remove(movieOf(recording, id));
        for (int id : c.existing)
            writeDummy(movieOf(recording, id));
        Dialog d(recording);
        d.select(c.selected);
        ModalAnswerer answerer;
        for (B b : c.answers)
            answerer.queueButton(b);
        const QString message = d.convert(answerer);
        size_t questions = 0;
        for (const auto& box : answerer.boxes)
            if (box.title == "Exitsting file") {
                ++questions;
                EXPECT_TRUE(box.text.startsWith("Do you want to replace file " + recording.left(recording.lastIndexOf('.'))));
            }
        EXPECT_EQ(questions, c.questions);
        if (c.converted.isEmpty()) {
            EXPECT_TRUE(message.isEmpty());
            EXPECT_FALSE(d.dialog->convertThread()->isRunning());
            continue;
        }
        EXPECT_EQ(message, "Conversion completed.");
        // The converter thread's list keeps the selection order, for example 11, 1, 2, not the
        // order of the rows.
        EXPECT_EQ(d.dialog->convertThread()->m_listLayoutIds, c.converted);
        for (int id : c.selected) {
            const bool rewritten = c.converted.contains(id);
            // A converted movie is more than 1000 bytes; a declined one keeps the 11-byte dummy.
            EXPECT_EQ(QFileInfo(movieOf(recording, id)).size() > 1000, rewritten) << id;
        }
    }
}

// Nothing is selected, so layout 11, the default for three streams, is the one asked about.
TEST(ConvertDialog, DefaultLayoutReplaceQuestionAnsweredNoStartsNothing)
{
    const QString recording = Scene::get().tiny();
    writeDummy(movieOf(recording, 11)); // the default for three streams
    Dialog d(recording, 3);
    ModalAnswerer answerer;
    answerer.queueButton(QMessageBox::No);
    EXPECT_TRUE(d.convert(answerer).isEmpty());
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Exitsting file");
    EXPECT_EQ(answerer.boxes[0].text, "Do you want to replace file " + movieOf(recording, 11));
    EXPECT_FALSE(d.dialog->isConverting());
    EXPECT_TRUE(d.ui()->btn_ok->isEnabled());
    // Removes the dummy, because Scene's recordings and their movies are shared by all later
    // tests.
    QFile::remove(movieOf(recording, 11));
}

// An empty field and a folder that does not exist are both refused with the same tip. No run
// starts, so convert() returns an empty message. An existing folder receives tiny_Near.mov for
// layout 0.
TEST(ConvertDialog, DestinationMustBeAnExistingFolder)
{
    lumotest::TempDir out;
    struct {
        QString folder;
        bool accepted;
    } const cases[] = {{"", false}, {QString::fromStdString(out.file("nope")), false}, {QString::fromStdString(out.path()), true}};
    for (const auto& c : cases) {
        Dialog d(Scene::get().tiny());
        d.select({0});
        QTest::mouseClick(d.ui()->checkBox_choose, Qt::LeftButton);
        EXPECT_TRUE(d.ui()->lineEdit->isEnabled());
        EXPECT_TRUE(d.ui()->btn_des->isEnabled());
        d.ui()->lineEdit->setText(c.folder);
        ModalAnswerer answerer;
        const QString message = d.convert(answerer);
        if (!c.accepted) {
            ASSERT_EQ(answerer.boxes.size(), 1u);
            EXPECT_EQ(answerer.boxes[0].title, "Tip");
            EXPECT_EQ(answerer.boxes[0].text, "Please choose your destination.");
            EXPECT_TRUE(message.isEmpty());
        } else {
            EXPECT_EQ(message, "Conversion completed.");
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out.file("tiny_Near.mov"))));
        }
    }
}

// Uses the long H.263 recording so the progress view stays up for several 50 ms samples.
TEST(ConvertDialog, ProgressPhaseAndTimeLeftWhileConverting)
{
    const QString recording = Scene::get().slow();
    Dialog d(recording);
    d.select({11});
    QList<int> values;
    QStringList statusLines;
    QObject::connect(d.dialog->form()->progressBar, &QProgressBar::valueChanged, [&](int v) { values << v; });
    QObject::connect(d.dialog->server(), &server_thread::getLeftTime, [&](const QString& s) { statusLines << s; });
    bool sawProgressView = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // With |=, one sample that sees the bar, both labels, the hidden settings box and a
        // disabled OK is enough.
        sawProgressView |= d.ui()->progressBar->isVisible() && d.ui()->label_time->isVisible()
                           && d.ui()->label_processBar->isVisible() && !d.ui()->box_edit->isVisible()
                           && !d.ui()->btn_ok->isEnabled();
    });
    watch.start(50);
    ModalAnswerer answerer;
    EXPECT_EQ(d.convert(answerer), "Conversion completed.");
    EXPECT_TRUE(sawProgressView);
    EXPECT_EQ(d.ui()->label_processBar->text(), "Converting slow.lumo, Please wait...");
    // At least four values are needed; the last two must be 100, then the reset to 0.
    ASSERT_GT(values.size(), 3);
    EXPECT_EQ(values.back(), 0); // reset after the end
    EXPECT_EQ(values[values.size() - 2], 100);
    const QString joined = statusLines.join('\n');
    EXPECT_TRUE(joined.contains("Parsing file: Elapsed time 00:00:00")) << joined.toStdString();
    EXPECT_TRUE(joined.contains("Transcoding:  Elapsed time"));
    EXPECT_TRUE(joined.contains("/Time left ")) << joined.toStdString();
    // Back to the settings view.
    EXPECT_TRUE(d.ui()->box_edit->isVisible());
    EXPECT_FALSE(d.ui()->progressBar->isVisible());
    EXPECT_TRUE(d.ui()->btn_ok->isEnabled());
}

TEST(ConvertDialog, CancelStopsTheConverter)
{
    Dialog d(Scene::get().slow());
    d.select({11});
    ModalAnswerer answerer;
    QString message;
    QObject::connect(d.dialog.get(), &LumoConvert::conversionEnded, [&](const QString& m) { message = m; });
    QTest::mouseClick(d.ui()->btn_ok, Qt::LeftButton);
    ASSERT_TRUE(d.dialog->isConverting());
    // Cancel stays disabled until the converter connects, then the test waits up to 60 s for it.
    EXPECT_FALSE(d.ui()->btn_cancel->isEnabled()); // until the converter connects
    ASSERT_TRUE(waitUntil([&] { return d.ui()->btn_cancel->isEnabled(); }, 60000));
    QTest::mouseClick(d.ui()->btn_cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !d.dialog->isConverting(); }, 120000));
    EXPECT_EQ(message, "File Converting Canceled !");
    // A cancelled converter ends with a nonzero exit code.
    EXPECT_NE(d.dialog->convertThread()->m_nExitCode, 0);
    EXPECT_TRUE(d.dialog->isVisible()); // cancel during a run does not close the dialog
    // The dialog is idle now, so the same button closes it.
    QTest::mouseClick(d.ui()->btn_cancel, Qt::LeftButton); // idle: closes it
    EXPECT_FALSE(d.dialog->isVisible());
}

TEST(ConvertDialog, ClosingDuringAConversionCancelsWithoutAMessage)
{
    Dialog d(Scene::get().slow());
    d.select({11});
    ModalAnswerer answerer;
    bool ended = false;
    QObject::connect(d.dialog.get(), &LumoConvert::conversionEnded, [&] { ended = true; });
    QTest::mouseClick(d.ui()->btn_ok, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d.ui()->btn_cancel->isEnabled(); }, 60000));
    // Closing during a run must stop the converter without the end signal or a LumoConverter box.
    // The list is emptied as well.
    d.dialog->close();
    ASSERT_TRUE(waitUntil([&] { return !d.dialog->isConverting(); }, 120000));
    EXPECT_FALSE(ended);
    for (const auto& box : answerer.boxes)
        EXPECT_NE(box.title, "LumoConverter") << box.text.toStdString();
    EXPECT_EQ(d.dialog->listView()->model()->rowCount(), 0); // emptied on close
}

// "One picture for every player (MP4)" runs the converter with -f mp4: the
// replace question names the .mp4 movies (a QuickTime movie of the same
// layout is no reason to ask), and the MP4 movies are written.
TEST(ConvertDialog, Mp4CheckBoxWritesMp4Movies)
{
    const QString recording = Scene::get().tiny();
    for (int id : {0, 3, 11}) {
        QFile::remove(movieOf(recording, id, ".mp4"));
        QFile::remove(movieOf(recording, id));
    }
    // Only the .mp4 name counts for the question, so this .mov dummy of layout 3 must not cause
    // one.
    writeDummy(movieOf(recording, 3));        // a QuickTime movie: not asked about
    writeDummy(movieOf(recording, 11, ".mp4")); // asked about, and kept
    Dialog d(recording);
    d.select({0, 3, 11});
    QTest::mouseClick(d.ui()->checkBox_mp4, Qt::LeftButton);
    ASSERT_TRUE(d.ui()->checkBox_mp4->isChecked());
    ModalAnswerer answerer;
    answerer.queueButton(QMessageBox::No);
    EXPECT_EQ(d.convert(answerer), "Conversion completed.");
    ASSERT_GE(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Exitsting file");
    EXPECT_EQ(answerer.boxes[0].text, "Do you want to replace file " + movieOf(recording, 11, ".mp4"));
    EXPECT_EQ(d.dialog->convertThread()->m_listLayoutIds, (QList<int>{0, 3}));
    EXPECT_EQ(d.dialog->convertThread()->m_format, lumo::MovieFormat::Mp4);
    for (int id : {0, 3}) {
        const std::string movie = movieOf(recording, id, ".mp4").toStdString();
        // ffprobe prints one codec name per stream, one per line: H.264 video, then AAC sound.
        const auto probe = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", movie});
        EXPECT_EQ(probe.output, "h264\naac\n") << movie;
    }
    EXPECT_FALSE(QFileInfo::exists(movieOf(recording, 0)));                 // no QuickTime movie written
    // Still 11 bytes: the MP4 run left the QuickTime dummy untouched.
    EXPECT_EQ(QFileInfo(movieOf(recording, 3)).size(), qint64(11));         // the dummy stays as it was
    EXPECT_EQ(QFileInfo(movieOf(recording, 11, ".mp4")).size(), qint64(11)); // declined: kept
    for (int id : {0, 3, 11}) {
        QFile::remove(movieOf(recording, id, ".mp4"));
        QFile::remove(movieOf(recording, id));
    }
}

TEST(ConvertDialog, ConverterResultsShowTheirMessages)
{
    lumotest::TempDir noLayouts; // a program folder with the converter but no layout.ini
    // Copies only the converter into a folder without layout.ini and makes it executable for the
    // owner, so the converter itself reports the missing file.
    ASSERT_TRUE(QFile::copy(binDir() + "/lumoconverter", QString::fromStdString(noLayouts.file("lumoconverter"))));
    QFile::setPermissions(QString::fromStdString(noLayouts.file("lumoconverter")), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    lumotest::TempDir empty; // no converter at all

    struct Case {
        const char* name;
        QString recording;
        QString appDir;
        QByteArray home;        // empty: the test's own
        QString destination;    // empty: beside the recording
        const char* message;
    } const cases[] = {
        {"missing input", Scene::get().file("gone.lumo"), binDir(), {}, {}, "Wrong input directory"},
        {"unwritable output", Scene::get().tiny(), binDir(), {}, "/proc", "Wrong output directory."},
        {"no layout.ini", Scene::get().tiny(), QString::fromStdString(noLayouts.path()), {}, {}, "Can't open layout.ini!"},
        {"unusable user folder", Scene::get().tiny(), binDir(), "/proc/none", {}, "Can't open directory of user's folder "},
        {"H.261 video", Scene::get().h261(), binDir(), {}, {}, "Can't convert file with format H261."},
        {"no converter", Scene::get().tiny(), QString::fromStdString(empty.path()), {}, {}, "Can't start the converter!"},
    };
    // The cases array above has already called Scene::get(), so this saves the scene's home, and
    // each case puts it back after its run.
    const QByteArray home = qgetenv("HOME");
    for (const Case& c : cases) {
        // One stream, mask 1, layout 0. setAppDirectory on the next line replaces the program
        // folder that the constructor set.
        Dialog d(c.recording, 1, 1);
        setAppDirectory(c.appDir);
        if (!c.home.isEmpty())
            qputenv("HOME", c.home);
        if (!c.destination.isEmpty()) {
            d.ui()->checkBox_choose->setChecked(true);
            d.ui()->lineEdit->setText(c.destination);
        }
        d.select({0});
        ModalAnswerer answerer;
        EXPECT_EQ(d.convert(answerer), c.message) << c.name;
        qputenv("HOME", home);
        // Whatever the failure, the server thread must not be left running.
        EXPECT_FALSE(d.dialog->server()->isRunning()) << c.name;
    }
}

int main(int argc, char** argv) { return guitest::runGuiTests(argc, argv); }
