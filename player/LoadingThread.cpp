/*
 * Runs one load on its own thread: asks the manager to check the file and reports a failure as
 * warning text, then publishes name, length and path through signals and, when a conversion is
 * pending, ends a converter left by a player that is gone.
 */
#include "LoadingThread.h"

#include "ConverterProcesses.h"
#include "Manager.h"
#include "TimeText.h"

#include <QDebug>
#include <QFileInfo>

CLoadingThread::CLoadingThread(CManager* pManager, QObject* pParent)
    : QThread(pParent), m_pManager(pManager)
{
    setObjectName(QStringLiteral("CLoadingThread"));
}

void CLoadingThread::startLoading(const QString& strLoadedFile)
{
    m_strLoadedFile = strLoadedFile;
    start();
}

QString CLoadingThread::loadErrorText(int nResult, const QString& strPath)
{
    const QString strText = nResult == 1 ? QStringLiteral("Can't open the file !")
                            : nResult == 2 ? QStringLiteral("Error file !")
                                           : QString();
    // Codes other than 1 and 2 give an empty text, without the path.
    return strText.isEmpty() ? strText : strText + QLatin1Char('\n') + strPath;
}

void CLoadingThread::run()
{
    emit setTextLabel(QStringLiteral("Loading file,please wait..."));

    const int nResult = m_pManager->checkFileInfo();
    if (nResult != 0) {
        emit showWarning(loadErrorText(nResult, m_pManager->currentFileName()));
        // With no earlier file there is nothing to fall back on, so the labels are cleared, the
        // conversion flag is dropped and the run ends.
        if (m_strLoadedFile.isEmpty()) {
            emit setTextLabel(QString());
            emit setTextLabelToolTip(QString());
            m_bConvert = false;
            return;
        }
        // Keep the recording that was loaded before.
        m_pManager->addFile(m_strLoadedFile);
    }

    const quint32 nTotalMs = m_pManager->getTotalTime();
    // Rounds to the nearest second: 1499 ms gives 1, and 1500 ms gives 2.
    const quint32 nTotalSeconds = (nTotalMs + 500) / 1000;
    const QString strPath = m_pManager->currentFileName();
    // lastIndexOf gives -1 for a path without "/", so mid(0) keeps the whole path.
    const QString strName = strPath.mid(strPath.lastIndexOf(QLatin1Char('/')) + 1);
    emit setTimeLabel(strName, 0, nTotalSeconds);
    m_strLoadedFile = strPath;
    emit fileLoaded(strPath);
    emit setTextLabelToolTip(strPath);
    if (m_pManager->endsEarly()) {
        // Said once, where the file name stands until playback shows it again.
        emit setTextLabel(QStringLiteral("The recording ends early, at %1")
                              .arg(formatPlayTime(nTotalSeconds, nTotalSeconds)));
    }

    if (!QFileInfo(strPath).isFile()) {
        m_bConvert = false;
        return;
    }
    // False means another live player holds the conversion lock.
    if (m_bConvert && !endStrayConverter())
        emit showWarning(QStringLiteral("LumoConvert.exe has been called by other application!"));
}
