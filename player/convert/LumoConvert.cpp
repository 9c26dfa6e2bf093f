/*
 * Drives the conversion dialog. listLayouts fills the list view with the layouts that fit a
 * recording's stream mask, and showSizes adds each row's estimated movie size. startConvert checks
 * the destination and asks before replacing existing movies. It then hands the chosen layout ids,
 * input file, format and output argument to the converter thread, and starts the progress server
 * and then that thread. While the thread runs, the server's signals drive the progress bar, the
 * time label and the Cancel button. endConvert stops the server, reports the result and restores
 * the settings view. m_bConverting, m_bCancelRequested and m_bClosing, shared by cancelConvert,
 * closeEvent and endConvert, decide what Cancel does and whether a result box appears.
 */
#include "LumoConvert.h"

#include "AppDirectory.h"
#include "ConverterCommand.h"
#include "LayoutFile.h"
#include "LumoConvert_form.h"
#include "LumoConvert_thread.h"
#include "myListView.h"
#include "server_thread.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

namespace {

// Names longer than 30 characters are cut to their first 14 plus "...": a 40-character name shows
// as 17 characters.
constexpr int kStatusNameLimit = 30;
constexpr int kStatusNameKept = 14;
// How long a cancelled converter has to end before it is ended.
constexpr unsigned long kCancelWaitMs = 1000;

// With no '/', lastIndexOf gives -1, so mid(0) returns the whole path.
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Default layout ids by video stream count, used only to ask before a
// default movie is replaced.
int defaultLayoutForCount(int nCount)
{
    // Any other count gives -1, and startConvert then asks nothing before a default conversion.
    switch (nCount) {
    case 1: return 0;
    case 2: return 3;
    case 3: return 11;
    default: return -1;
    }
}

} // namespace

LumoConvert::LumoConvert(QWidget* parent, quint16 nProgressPort)
    : QDialog(parent)
    , ui(new Ui::LumoConvert)
{
    // setupUi must run first: every ui pointer is null until it creates the widgets.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("LumoConverter"));
    setMouseTracking(true);

    // The list sits at box coordinates 20,100 and is 120 high, so it ends just above checkBox_mp4
    // at y 228.
    m_pListView = new myListView(ui->box_edit);
    m_pListView->setGeometry(20, 100, 400, 120);
    // The preview is a child of the dialog, drawn over its upper part: it can
    // neither leave the dialog nor cover another window.
    m_pListView->m_pPreview->setParent(this);
    m_pListView->m_pPreview->move(80, 20);
    m_pListView->m_pPreview->hide();
    m_pListView->setToolTip(QStringLiteral("Press Ctrl for multi-select!"));

    // The thread and the server share nProgressPort. The thread passes it to the converter command
    // and the server is built on it. Both are children of the dialog, so the destructor must end
    // them before QObject deletes them.
    m_pConvertThread = new LumoConvert_thread(this);
    m_pConvertThread->m_nProgressPort = nProgressPort;
    m_pServer = new server_thread(this, nProgressPort);

    // The progress widgets stay hidden until startConvert shows them in place of the settings.
    ui->progressBar->hide();
    ui->label_processBar->hide();
    ui->label_time->hide();
    ui->progressBar->setValue(0);
    ui->btn_ok->setFocus();

    connect(ui->btn_des, &QPushButton::clicked, this, &LumoConvert::pressSelectDesBtn);
    connect(ui->btn_ok, &QPushButton::clicked, this, &LumoConvert::startConvert);
    // The server emits from its own thread, so these auto connections are queued onto the GUI
    // thread.
    connect(m_pServer, &server_thread::getProcess, ui->progressBar, &QProgressBar::setValue);
    // finished is emitted from the worker thread after run() returns, so endConvert runs later on
    // the GUI thread.
    connect(m_pConvertThread, &QThread::finished, this, &LumoConvert::endConvert);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &LumoConvert::cancelConvert);
    // The form creates the line edit and the browse button disabled, and these two connections
    // follow the checkbox's state.
    connect(ui->checkBox_choose, &QCheckBox::clicked, ui->lineEdit, &QLineEdit::setEnabled);
    connect(ui->checkBox_choose, &QCheckBox::clicked, ui->btn_des, &QPushButton::setEnabled);
    // The size estimate depends on the format, so toggling MP4 refreshes every row's text.
    connect(ui->checkBox_mp4, &QCheckBox::toggled, this, &LumoConvert::showSizes);
    connect(m_pServer, &server_thread::getLeftTime, ui->label_time, &QLabel::setText);
    // startConvert disables Cancel, and only this signal enables it again during a conversion.
    connect(m_pServer, &server_thread::startConversion, ui->btn_cancel, &QPushButton::setEnabled);
    // The queued connection makes the message box open on the GUI thread, not inside run().
    connect(m_pConvertThread, &LumoConvert_thread::showMessage, this, &LumoConvert::showThreadMessage,
            Qt::QueuedConnection);
    // The server hears only this converter process (direct: it is thread-safe
    // and must know the process before the converter's connections are taken).
    connect(m_pConvertThread, &LumoConvert_thread::converterStarted, m_pServer, &server_thread::setConverterPid,
            Qt::DirectConnection);
}

// The converter thread must end before the server, and both must end before the QObject parent
// deletes them.
LumoConvert::~LumoConvert()
{
    // A converter still running is told to stop; its thread ends with it.
    if (m_pConvertThread->isRunning()) {
        // The converter is first asked through the server and given kCancelWaitMs to end; only
        // then is it sent SIGTERM.
        m_pServer->cancel();
        if (!m_pConvertThread->wait(kCancelWaitMs)) {
            // Not connected yet, or not listening: it is ours to end.
            m_pConvertThread->endConverter();
            m_pConvertThread->wait();
        }
    }
    // The server is stopped only after the converter thread has ended.
    m_pServer->stop();
    m_pServer->wait();
    // The Ui object only holds pointers; the widgets belong to the dialog and go with it.
    delete ui;
}

// An empty name is refused and the previous file stays set.
bool LumoConvert::setConvertFile(QString file)
{
    if (file.isEmpty())
        return false;
    m_strConvertFile = file;
    return true;
}

void LumoConvert::listLayouts(quint32 nStreamMask, const qint64 nStreamSizes[4])
{
    // The layout file is read from the application directory on each call.
    const lumo::LayoutFile layouts(lumo::LayoutFile::pathIn(appDirectory()));
    QList<myListView::Row> rows;
    m_listLayoutId.clear();
    // The four totals are kept so that showSizes can recompute the rows whenever the MP4 box
    // toggles.
    std::copy(nStreamSizes, nStreamSizes + 4, m_nStreamSizes);
    // Row r of the list shows layout m_listLayoutId[r]. showSizes and startConvert rely on this
    // shared order.
    for (int id : layouts.layoutsFor(nStreamMask)) {
        myListView::Row row;
        // Each row's icon is appDirectory()/img/<imageName>.png; the preview loads the same path.
        row.strImage = appDirectory() + QStringLiteral("/img/%1.png").arg(layouts.imageName(id));
        rows << row;
        m_listLayoutId << id;
    }
    m_pListView->setRows(rows);
    // Rows are created with empty text here, and showSizes fills in description and size.
    showSizes();
}

lumo::MovieFormat LumoConvert::movieFormat() const
{
    return ui->checkBox_mp4->isChecked() ? lumo::MovieFormat::Mp4 : lumo::MovieFormat::Mov;
}

void LumoConvert::showSizes()
{
    const lumo::LayoutFile layouts(lumo::LayoutFile::pathIn(appDirectory()));
    // The first three totals are the video streams; the fourth, audio, is passed separately.
    const uint64_t video[3] = {uint64_t(m_nStreamSizes[0]), uint64_t(m_nStreamSizes[1]), uint64_t(m_nStreamSizes[2])};
    for (int r = 0; r < m_listLayoutId.size(); ++r) {
        const int id = m_listLayoutId.at(r);
        const quint64 nBytes =
            lumo::estimatedMovieBytes(layouts.types(id), video, uint64_t(m_nStreamSizes[3]), movieFormat());
        // Sizes are in decimal megabytes and truncated: 2,500,000 bytes shows as "size:2MB".
        m_pListView->setRowText(r, layouts.description(id) + QStringLiteral("\nsize:%1MB").arg(nBytes / 1000000));
    }
}

void LumoConvert::setStreamNumber(int nCount) { ui->label_treamNo->setText(QString::number(nCount)); }

void LumoConvert::setStreamType(const QString& strTypes) { ui->label_streamType->setText(strTypes); }

QString LumoConvert::statusText(const QString& strFileName)
{
    const QString strName =
        strFileName.size() > kStatusNameLimit ? strFileName.left(kStatusNameKept) + QStringLiteral("...") : strFileName;
    return QStringLiteral("Converting ") + strName + QStringLiteral(", Please wait...");
}

void LumoConvert::pressSelectDesBtn()
{
    // Cancelling the dialog returns an empty string, which clears the field, so startConvert then
    // refuses to start.
    const QString strDir = QFileDialog::getExistingDirectory(this, QStringLiteral("Destination search / Browse Destination:"),
                                                             QDir::currentPath(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    ui->lineEdit->setText(strDir);
}

void LumoConvert::startConvert()
{
    QString strDestination;
    // The destination counts only while its checkbox is checked; otherwise movies go beside the
    // recording.
    if (ui->checkBox_choose->isChecked()) {
        strDestination = ui->lineEdit->text();
        if (strDestination.isEmpty() || !QFileInfo(strDestination).isDir()) {
            QMessageBox::information(this, QStringLiteral("Tip"), QStringLiteral("Please choose your destination."),
                                     QMessageBox::Ok);
            return;
        }
    }
    const lumo::LayoutFile layouts(lumo::LayoutFile::pathIn(appDirectory()));

    const QString strFileName = fileNameOf(m_strConvertFile);
    // The recording's folder is the text before its last '/'; qMax keeps left() at 0 when there is
    // no '/'.
    const QString strFolder = strDestination.isEmpty()
                                  ? m_strConvertFile.left(qMax(0, int(m_strConvertFile.lastIndexOf(QLatin1Char('/')))))
                                  : strDestination;
    // Only the file name's extension goes: a dot in a folder name stays.
    const int nDot = strFileName.lastIndexOf(QLatin1Char('.'));
    // For "/rec/a.b/call.x" the folder is "/rec/a.b" and the base is "/rec/a.b/call_". The layout
    // description and the format's extension are appended to it.
    const QString strBase =
        strFolder + QLatin1Char('/') + (nDot >= 0 ? strFileName.left(nDot) : strFileName) + QLatin1Char('_');
    const lumo::MovieFormat format = movieFormat();
    // Builds the movie path that the replace questions check for a layout id.
    auto moviePath = [&](int id) { return strBase + layouts.description(id) + lumo::movieExtension(format); };
    const QString strQuestion = QStringLiteral("Do you want to replace file ");
    const QString strTitle = QStringLiteral("Exitsting file");

    QList<int> chosen;
    const QModelIndexList selected = m_pListView->selectionModel()->selectedRows(0);
    // With nothing selected, chosen stays empty, so the thread passes no layouts and the converter
    // uses its default. Only the default for this stream count is checked.
    if (selected.isEmpty()) {
        // The count is read back from the label set by setStreamNumber. The form's placeholder
        // text gives 0, and so no question is asked.
        const int id = defaultLayoutForCount(ui->label_treamNo->text().toInt());
        if (id >= 0 && QFileInfo::exists(moviePath(id))) {
            const auto answer = QMessageBox::warning(this, strTitle, strQuestion + moviePath(id),
                                                     QMessageBox::Ok | QMessageBox::No);
            if (answer == QMessageBox::No)
                return;
        }
    } else {
        // Remembers a Yes-to-all or No-to-all answer for the remaining selected rows.
        enum class All { Unasked, Yes, No } all = All::Unasked;
        for (const QModelIndex& index : selected) {
            const int row = index.row();
            if (row < 0 || row >= m_listLayoutId.size())
                continue;
            const int id = m_listLayoutId.at(row);
            const QString strMovie = moviePath(id);
            // A movie that does not exist yet, or a Yes-to-all, adds the layout without asking.
            if (!QFileInfo::exists(strMovie) || all == All::Yes) {
                chosen << id;
                continue;
            }
            if (all == All::No)
                continue;
            const auto answer = QMessageBox::warning(this, strTitle, strQuestion + strMovie,
                                                     QMessageBox::Ok | QMessageBox::YesToAll | QMessageBox::No
                                                         | QMessageBox::NoToAll);
            // Ok and YesToAll keep the layout; No and NoToAll skip it.
            if (answer == QMessageBox::Ok || answer == QMessageBox::YesToAll)
                chosen << id;
            if (answer == QMessageBox::YesToAll)
                all = All::Yes;
            else if (answer == QMessageBox::NoToAll)
                all = All::No;
        }
        // A selection whose movies were all declined starts nothing; it never falls back to the
        // default.
        if (chosen.isEmpty())
            return;
    }

    // Disabling OK keeps a second start from rewriting the thread's fields while it runs.
    ui->label_processBar->setText(statusText(strFileName));
    ui->btn_ok->setEnabled(false);
    // run() reads these fields, so they must be set before start().
    m_pConvertThread->m_listLayoutIds = chosen;
    m_pConvertThread->m_strInputFile = m_strConvertFile;
    m_pConvertThread->m_format = format;
    // The output argument is the destination folder joined with the recording's file name. When it
    // is empty, the converter writes beside the recording.
    m_pConvertThread->m_strOutputArg =
        strDestination.isEmpty() ? QString() : strDestination + QLatin1Char('/') + strFileName;

    m_bConverting = true;
    ui->box_edit->hide();
    ui->label_listview->hide();
    ui->progressBar->show();
    ui->label_time->show();
    ui->label_processBar->show();
    // Cancel stays disabled until the server emits startConversion.
    ui->btn_cancel->setEnabled(false);

    // The server is started before the thread that launches the converter.
    m_pServer->start();
    m_pConvertThread->start();
}

// Checks run in order. A converter that never started wins, then a cancel with a nonzero exit
// code. Everything else uses conversionMessage for the code, so a cancelled run that still exits
// with 0 reports its normal result.
QString LumoConvert::resultMessage() const
{
    if (!m_pConvertThread->m_bStarted)
        return QStringLiteral("Can't start the converter!");
    const int nCode = m_pConvertThread->m_nExitCode;
    if (m_bCancelRequested && nCode != 0)
        return QStringLiteral("File Converting Canceled !");
    // Unknown codes are also logged with their number.
    if (conversionMessage(nCode) == QStringLiteral("Unexpected error"))
        qDebug() << "Unexpected error" << nCode;
    return conversionMessage(nCode);
}

void LumoConvert::endConvert()
{
    // The server gets one second to stop and is terminated after that.
    m_pServer->stop();
    if (!m_pServer->wait(1000)) {
        m_pServer->terminate();
        m_pServer->wait();
    }
    const int nCode = m_pConvertThread->m_nExitCode;
    if (m_pConvertThread->m_bStarted && (nCode == 1 || nCode == 10)) {
        // The converter gave up before connecting: make sure the listeners go.
        m_pServer->wait();
        m_pServer->closeSockets();
    }
    // When the window is closing, no result box is shown, and the flag is cleared for the next
    // opening.
    if (m_bClosing) {
        m_bClosing = false;
    } else if (m_bConverting) {
        const QString strMessage = resultMessage();
        // A successful run whose last progress report fell short of 100 still ends with a full
        // bar.
        if (m_pConvertThread->m_bStarted && nCode == 0 && ui->progressBar->value() != 100)
            ui->progressBar->setValue(100);
        // The signal is emitted before the modal box, so listeners do not wait for the user's Ok.
        emit conversionEnded(strMessage);
        QMessageBox::information(this, QStringLiteral("LumoConverter"), strMessage, QMessageBox::Ok);
    }
    // Both flags are reset on every path, so the next startConvert begins from a clean state.
    m_bCancelRequested = false;
    m_bConverting = false;

    // The settings view returns and the progress widgets hide, the reverse of startConvert.
    ui->progressBar->hide();
    ui->progressBar->setValue(0);
    ui->label_processBar->hide();
    ui->label_time->hide();
    ui->box_edit->show();
    ui->label_listview->show();
    ui->btn_ok->setEnabled(true);
    ui->btn_cancel->setEnabled(true);
    ui->btn_ok->setFocus();
}

// Outside a conversion, Cancel closes the dialog. During one, it asks the server to cancel and
// stop. The thread's finished signal then brings endConvert.
void LumoConvert::cancelConvert()
{
    if (!m_bConverting) {
        close();
        return;
    }
    // A second press while a cancel is pending does nothing.
    if (m_bCancelRequested)
        return;
    m_bCancelRequested = true;
    m_pServer->cancel();
    m_pServer->stop();
}

void LumoConvert::showThreadMessage(QString strTitle, QString strText)
{
    QMessageBox::information(this, strTitle, strText, QMessageBox::Ok);
}

// The constructor's mouse tracking delivers moves without a pressed button. A move over the dialog
// outside the list hides the preview.
void LumoConvert::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pListView->m_pPreview->isVisible())
        m_pListView->m_pPreview->hide();
    QDialog::mouseMoveEvent(event);
}

void LumoConvert::closeEvent(QCloseEvent* event)
{
    // Closing during a conversion cancels it, and m_bClosing suppresses endConvert's result box.
    if (m_bConverting) {
        m_bClosing = true;
        cancelConvert();
    }
    // Waits at most one second for the thread, then closes anyway.
    if (!m_pConvertThread->isFinished())
        m_pConvertThread->wait(1000);
    // The rows are cleared, so the dialog needs listLayouts again before it is reused.
    m_pListView->clearRows();
    m_listLayoutId.clear();
    event->accept();
}

void LumoConvert::reject() { close(); }

// retranslateUi resets every form text, including the two value labels set by setStreamNumber and
// setStreamType.
void LumoConvert::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
