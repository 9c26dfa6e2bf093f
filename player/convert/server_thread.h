#pragma once
// The player's end of the progress channel: listens for the converter, turns
// its progress messages into the dialog's bar value and status line, and
// carries the user's cancel command back to it.
#include "ProgressMessageReader.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QTime>

#include <atomic>
#include <cstdint>

class QTimer;

class server_thread : public QThread {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 4500; // progress; cancel is the next port
    static constexpr int kTickMs = 1000;
    // Time-left estimates above this many seconds are shown as 0:0:0.
    static constexpr int kMaxTimeLeftSeconds = 14400;

    // Listens on 127.0.0.1 only; nothing but the converter on this machine may reach it.
    explicit server_thread(QObject* parent = nullptr, quint16 nPort = kDefaultPort);
    // Stops and waits for the thread if it still runs, then closes the sockets.
    ~server_thread() override;

    // Starts a new run. Clears the stop request of the previous run first, so
    // that a stop() arriving before the new run gets going is not lost.
    void start(QThread::Priority priority = InheritPriority);

    // The process id of the converter this run serves. Connections from any
    // other process are closed unheard; until the id is known, a waiting
    // connection waits with it. start() forgets the id of the last run.
    void setConverterPid(qint64 nPid);

    // Ends the run at its next pass. Also ends a run that still waits for the
    // converter to connect, so wait() is enough and terminate() never needed.
    void stop();
    // Closes all four sockets. The run closes them itself when it ends; call
    // this only once the thread has finished.
    void closeSockets();

    // The text "/Time left h:m:s" for an estimate in milliseconds.
    static QString timeLeftText(qint32 nMs);

    // State for the dialog and for checks; safe to call from any thread.
    QString phaseText() const;
    QString timeLeftText() const;
    QString statusText() const;
    bool isDone() const;
    bool isIdle() const;
    int lastProgress() const;
    quint16 port() const { return m_nPort; }

signals:
    void getProcess(int value);
    void getLeftTime(QString text);
    void startConversion(bool bConnected);

public slots:
    // Sends the cancel command to the converter.
    void cancel();
    // The 1 s status tick.
    void updateTime();

protected:
    void run() override;

private:
    bool isStopRequested();
    void wake();
    bool listenOn(int& fd, quint16 nPort);
    // Blocks until fd is readable or stop() is called; false when stopped.
    bool waitReadable(int fd);
    int acceptOne(int listenFd);
    // Waits until the converter's process id is known; 0 when stopped first.
    qint64 waitForConverterPid();
    // Takes the buffered messages; returns true when it stopped at an end message.
    bool takeMessages();
    void takeProgress(qint32 value);
    void takeTimeLeft(qint32 value);
    void takeEnd();
    void closeAll();
    QString statusTextLocked() const;

    const quint16 m_nPort;
    QTimer* m_pTimer = nullptr;
    int m_nWakeFd = -1; // eventfd that ends the run's blocking waits

    // Sockets: listening progress and cancel, accepted progress and cancel.
    mutable QMutex m_socketMutex;
    int m_nProgressListen = -1;
    int m_nCancelListen = -1;
    int m_nProgressSocket = -1;
    int m_nCancelSocket = -1;

    QMutex m_stopMutex;
    bool m_bStop = false;

    std::atomic<qint64> m_nConverterPid{0};

    // Written by the run, read by the tick and the dialog.
    mutable QMutex m_stateMutex;
    QString m_strPhase;
    QString m_strTimeLeft;
    QTime m_elapsed;
    bool m_bDone = false;
    bool m_bIdle = true;
    int m_nLastProgress = -1;

    // Used by the run only.
    CProgressMessageReader m_reader;
};
