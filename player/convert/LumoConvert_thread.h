#pragma once
// Runs one converter process and waits for it, off the GUI thread.
#include "LayoutFile.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class LumoConvert_thread : public QThread {
    Q_OBJECT
public:
    explicit LumoConvert_thread(QObject* parent = nullptr);

    QString m_strInputFile;
    QList<int> m_listLayoutIds; // the layouts after -l; empty: the converter's default
    QString m_strOutputArg;     // destination movie path; empty: beside the recording
    lumo::MovieFormat m_format = lumo::MovieFormat::Mov;
    qint32 m_nExitCode = 0;
    // False when the converter program could not be started at all, so that
    // its missing exit code is never taken for success.
    bool m_bStarted = false;
    quint16 m_nProgressPort = 4500;

    // Asks the running converter to end now (SIGTERM: it cancels and cleans up).
    void endConverter();

signals:
    // The converter process has started (emitted on this thread).
    void converterStarted(qint64 nPid);
    // A message box for the GUI thread (title, text).
    void showMessage(QString strTitle, QString strText);

protected:
    void run() override;

private:
    std::atomic<qint64> m_nConverterPid{0};
};
