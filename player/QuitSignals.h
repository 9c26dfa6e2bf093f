#pragma once
// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, logging out) as a Qt signal on the
// GUI thread, so that the player quits through its event loop: playback
// stopped, a conversion cancelled, the instance segment released.
#include <QObject>

class QSocketNotifier;

class CQuitSignals : public QObject {
    Q_OBJECT
public:
    explicit CQuitSignals(QObject* pParent = nullptr);
    ~CQuitSignals() override;

signals:
    void quitRequested();

private:
    QSocketNotifier* m_pNotifier = nullptr;
};
