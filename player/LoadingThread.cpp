#include "LoadingThread.h"

#include "ProcessKiller.h"
#include "norrick_player.h"
#include "Manager.h"

#include <QDebug>
#include <QFileInfo>
#include <QSharedMemory>

CLoadingThread::CLoadingThread(norrick_player* pPlayer)
    : m_pPlayer(pPlayer)
{
    setObjectName(QStringLiteral("CLoadingThread"));
}

bool CLoadingThread::clearStrayConverters()
{
    qDebug() << "QSharedMemory sm_find(SMForLumoConvert)";
    QSharedMemory lock(QString::fromLatin1(kConvertLockKey));
    if (!lock.create(1, QSharedMemory::ReadWrite))
        return false;
    terminateProcessesNamed(QStringLiteral("lumoconverter"));
    terminateProcessesNamed(QStringLiteral("vidrecode"));
    return true;
}

void CLoadingThread::run()
{
    CManager* pManager = m_pPlayer->manager();
    emit setTextLabel(QStringLiteral("Loading file,please wait..."));

    const int nResult = pManager->checkFileInfo();
    if (nResult != 0) {
        emit showWarning(nResult == 1 ? QStringLiteral("Can't open the file !")
                         : nResult == 2 ? QStringLiteral("Error file !")
                                        : QString());
        if (m_pPlayer->m_strFileName.isEmpty()) {
            emit setTextLabel(QString());
            emit setTextLabelToolTip(QString());
            m_bConvert = false;
            return;
        }
        // Keep the recording that was loaded before.
        pManager->addFile(m_pPlayer->m_strFileName);
    }

    const quint32 nTotalMs = pManager->getTotalTime();
    const quint32 nTotalSeconds = (nTotalMs + 500) / 1000;
    const QString strPath = pManager->currentFileName();
    const QString strName = strPath.mid(strPath.lastIndexOf(QLatin1Char('/')) + 1);
    emit setTimeLabel(strName, 0, nTotalSeconds);
    m_pPlayer->m_strFileName = strPath;
    emit setTextLabelToolTip(strPath);

    if (!QFileInfo(strPath).isFile()) {
        m_bConvert = false;
        return;
    }
    if (m_bConvert && !clearStrayConverters())
        emit showWarning(QStringLiteral("LumoConvert.exe has been called by other application!"));
}
