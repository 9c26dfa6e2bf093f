#pragma once
// Loads a recording off the GUI thread: checks it, completes its summary
// block when missing, reports name and length, and before a conversion ends
// stray converter processes.
#include <QString>
#include <QThread>

class norrick_player;

class CLoadingThread : public QThread {
    Q_OBJECT
public:
    explicit CLoadingThread(norrick_player* pPlayer);

    norrick_player* m_pPlayer;
    bool m_bConvert = false;

    static constexpr const char* kConvertLockKey = "SMForLumoConvert";

    // Whether another application holds the converter lock segment; when it
    // does not, ends this user's stray converter and transcoder processes.
    static bool clearStrayConverters();

signals:
    void setTextLabel(QString strText);
    void setTextLabelToolTip(QString strText);
    void setTimeLabel(QString strFileName, quint32 nElapsedTime, quint32 nTotalTime);
    // A message for a warning box; the box is shown by the window, not here,
    // because the GUI thread may be waiting for this thread to end.
    void showWarning(QString strText);

protected:
    void run() override;
};
