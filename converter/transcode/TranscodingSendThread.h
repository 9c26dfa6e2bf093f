#pragma once
// Feeds the frame processor: reads every picture of each shown video stream
// from its parse file and pushes it as a transcoding packet, stream by stream.
#include <QMutex>
#include <QThread>

namespace lumo {

class CConvertEngine;

class CTranscodingSendThread : public QThread {
public:
    explicit CTranscodingSendThread(CConvertEngine* engine);
    ~CTranscodingSendThread() override;

    void stop();
    // Set only when every stream has been sent.
    bool isDone() const { return m_bDone; }

protected:
    void run() override;

private:
    bool isStopped();

    CConvertEngine* m_pEngine;
    bool m_bDone = false;
    bool m_bStop = false;
    QMutex m_mutex;
};

} // namespace lumo
