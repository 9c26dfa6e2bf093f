#pragma once
// PlayThread: runs beside playback and reports the elapsed time and progress
// to the window through queued signals.
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class CManager;

class PlayThread : public QThread {
    Q_OBJECT
public:
    explicit PlayThread(CManager* pManager, QObject* pParent = nullptr);
    ~PlayThread() override;

    // Percent shown for elapsed of total: 0.5 % shows 1, 99.5 % shows 100.
    static int progressPercent(uint32_t nElapsed, uint32_t nTotal);
    // Milliseconds to whole seconds, to the nearest.
    static uint32_t roundedSeconds(uint32_t nMs) { return (nMs + 500) / 1000; }

    std::atomic<bool> m_bNearEnd{false};

signals:
    void getValue(int nPercent);
    void playFinished();
    void setTime(QString strFileName, quint32 nElapsedTime, quint32 nTotalTime);

public slots:
    void setFinishFlag();
    bool getAllTime() const { return m_bNearEnd; }
    // Reports the time once more and ends the loop (and waits for it).
    void terminate();
    // Reports at once (after a resume, a jump or a seek) instead of at the next tick.
    void wake();

protected:
    void run() override;

private:
    bool finishRequested();
    void napMs(unsigned long nMs);
    void sample(uint32_t& nElapsed, uint32_t& nTotal);
    QString shortFileName() const;

    CManager* m_pPlayer;
    QMutex* m_pMutex;
    QWaitCondition m_finishCond;
    bool m_bFinish = false;
};
