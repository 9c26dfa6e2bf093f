#pragma once
// Loads a recording off the GUI thread: checks it, completes its summary
// block when missing, and reports name, length and path through signals. The
// window owns the thread and reads its result once it has finished.
#include <QString>
#include <QThread>

class CManager;

class CLoadingThread : public QThread {
    Q_OBJECT
public:
    explicit CLoadingThread(CManager* pManager, QObject* pParent = nullptr);

    // Loads the manager's current file; strLoadedFile is the file loaded before
    // (null when none), which stays loaded when this one fails.
    void startLoading(const QString& strLoadedFile);
    // Once the run has finished: the file now loaded (null when none).
    QString loadedFile() const { return m_strLoadedFile; }

    bool m_bConvert = false;

    // "Can't open the file !" or "Error file !" naming the file on a second line.
    static QString loadErrorText(int nResult, const QString& strPath);

signals:
    void setTextLabel(QString strText);
    void setTextLabelToolTip(QString strText);
    void setTimeLabel(QString strFileName, quint32 nElapsedTime, quint32 nTotalTime);
    // The file now loaded, once per finished load (also when a failed load kept the old one).
    void fileLoaded(QString strPath);
    // A message for a warning box; the box is shown by the window, not here,
    // because the GUI thread may be waiting for this thread to end.
    void showWarning(QString strText);

protected:
    void run() override;

private:
    CManager* m_pManager;
    QString m_strLoadedFile;
};
