/*
 * Runs the converter as a child process inside run() and blocks there until it exits. The command
 * is built from the fields the dialog set before start(). The process's console output is
 * forwarded and its standard input is the null device. The pid is kept in the atomic
 * m_nConverterPid and registered with rememberConverter while the process lives. The dialog reads
 * m_bStarted and m_nExitCode after finished. endConverter can be called from another thread and
 * reads the pid to send SIGTERM.
 */
#include "LumoConvert_thread.h"

#include "AppDirectory.h"
#include "ConverterCommand.h"
#include "ConverterProcesses.h"

#include <QDebug>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

LumoConvert_thread::LumoConvert_thread(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("LumoConvert_thread"));
}

void LumoConvert_thread::run()
{
    // Both results are reset, so values from an earlier run are never read. A crash leaves the
    // exit code at -1.
    m_bStarted = false;
    m_nExitCode = -1;
    // With no input the converter is not launched and m_bStarted stays false.
    if (m_strInputFile.isEmpty()) {
        emit showMessage(QStringLiteral("Warning"), QStringLiteral("None file to be converted"));
        return;
    }
    const ConverterCommand cmd =
        buildConverterCommand(appDirectory(), m_strInputFile, m_strOutputArg, m_listLayoutIds, m_nProgressPort, m_format);
    qDebug() << "tmp" << base64Utf16Le(m_strInputFile);
    qDebug() << "program" << cmd.display();

    QProcess process;
    process.setProgram(cmd.program);
    process.setArguments(cmd.arguments);
    process.setWorkingDirectory(appDirectory());
    // The converter's console lines go where the player's own output goes.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::NotOpen);
    // waitForStarted(-1) waits without a time limit.
    if (!process.waitForStarted(-1)) {
        qDebug() << "converter did not start:" << process.errorString();
    } else {
        m_bStarted = true;
        const qint64 nPid = process.processId();
        rememberConverter(nPid);
        m_nConverterPid = nPid;
        emit converterStarted(nPid);
        process.waitForFinished(-1);
        // The pid is cleared first, so endConverter cannot signal a process that has already
        // exited.
        m_nConverterPid = 0;
        forgetConverter(nPid);
        if (process.exitStatus() == QProcess::NormalExit)
            m_nExitCode = process.exitCode();
        else
            qDebug() << "converter crashed:" << process.errorString();
    }
    // The input is cleared, so a later run without a new file shows the warning.
    m_strInputFile.clear();
    m_strOutputArg.clear();
}

// Does nothing while no converter is running, because the pid is 0 then.
void LumoConvert_thread::endConverter()
{
    const qint64 nPid = m_nConverterPid;
    if (nPid > 0)
        ::kill(pid_t(nPid), SIGTERM);
}
