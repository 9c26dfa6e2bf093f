#pragma once
// The converter's end of the progress channel to the player: progress values
// and time-left estimates go out on one TCP connection, the player's cancel
// command comes back on a second one.
#include <QMutex>
#include <QThread>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class CProgressNotifyThread : public QThread {
public:
    // Called on this thread when the player cancels; must be safe to repeat.
    using StopRequest = std::function<void()>;

    // Message types of the channel (first byte of each 5-byte message).
    enum MessageType : uint8_t { kProgress = 0, kTimeLeft = 1, kEnd = 2 };
    static constexpr int kMessageSize = 5;
    // The progress value that means "conversion ended"; it goes out as the end message.
    static constexpr int kEndOfConversion = 300;
    // How long the last messages are given to leave before the sockets close.
    static constexpr int kLingerMs = 1000;
    // Pause between connection attempts while the player is not listening.
    static constexpr int kConnectRetryMs = 10;

    using Message = std::array<uint8_t, kMessageSize>;
    // Type byte and the value as signed 32-bit little-endian.
    static Message EncodeMessage(MessageType type, int32_t value);
    // The message a queued progress value becomes (300 becomes the end message).
    static Message ProgressMessage(int32_t value);

    // nPort: the progress port given with -s; the cancel connection uses nPort + 1.
    CProgressNotifyThread(int nPort, StopRequest stopConversion);
    // Stops and waits for the thread if it still runs.
    ~CProgressNotifyThread() override;

    CProgressNotifyThread(const CProgressNotifyThread&) = delete;
    CProgressNotifyThread& operator=(const CProgressNotifyThread&) = delete;

    // Queue a value from any thread. A value equal to the last one still
    // queued is dropped; one equal to a value already sent is queued again.
    void NotifyProgress(int nValue);
    void NotifyTimeLeft(int nMs);

    // Ask the thread to finish: it sends what is still queued, lingers and closes.
    void stop();

    int port() const { return m_nPort; }

protected:
    void run() override;

private:
    bool isStopRequested();
    void wake();
    // Blocks until a producer or stop() wakes the thread, the cancel socket is
    // readable, or nTimeoutMs passes (-1: no limit).
    void waitForWork(int nTimeoutMs);
    bool connectBoth();
    void sendQueued();
    void watchCancel();
    void linger();
    void closeSockets();

    static void appendValue(QMutex& mutex, std::deque<int32_t>& queue, int32_t value, bool& bWasEmpty);

    const int m_nPort;
    const StopRequest m_stopConversion;

    int m_nProgressSocket = -1;
    int m_nCancelSocket = -1;
    bool m_bCancelOpen = false; // false once the player closed the cancel connection
    int m_nWakeFd = -1;         // eventfd that ends a blocking wait

    QMutex m_stopMutex;
    bool m_bStop = false;

    QMutex m_progressMutex;
    std::deque<int32_t> m_progressQueue;

    QMutex m_timeLeftMutex;
    std::deque<int32_t> m_timeLeftQueue;
};
