#pragma once
// The player's skinned main window: video area, transport buttons, volume,
// file and time labels, progress bar; owns the playback manager, the play
// thread, the loading thread and the conversion dialog.
#include <QFrame>
#include <QMutex>
#include <QString>

class CInstanceSegment;
class CLoadingThread;
class CManager;
class CSdlScreen;
class LumoConvert;
class PlayThread;
class QMimeData;
class QMovie;
class QPushButton;
class QTimer;

namespace Ui {
class norrick_player;
}

class norrick_player : public QFrame {
    Q_OBJECT

public:
    // pSegment: the first instance's segment, polled for hand-overs (may be null).
    explicit norrick_player(const QStringList& arguments, CInstanceSegment* pSegment = nullptr);
    ~norrick_player() override;

    QTimer* m_pTimer = nullptr;
    LumoConvert* m_pConvertDialog = nullptr;
    QString m_strFileName;

    // Accessors for the loading thread and for tests that drive the window.
    Ui::norrick_player* form() const { return ui; }
    CManager* manager() const { return m_pManager; }
    PlayThread* playThread() const { return m_pPlayThread; }
    CLoadingThread* loadingThread() const { return m_pLoadingThread; }
    const QString& title() const { return m_strTitle; }
    bool isPlayEnded() const { return m_bPlayEnded; }
    bool isMuted() const { return m_bMuted; }
    bool isVideoFullScreen() const { return m_bFullScreen; }
    // Starts loading the manager's current file (the loaded one stays when it fails).
    void startLoading();

    // The keys and what they do, as the about box lists them.
    static QString keysText();

public slots:
    void setVolume(int nVolume);
    void whenStop();
    void pressFileBtn();
    void releaseFileBtn();
    void pressCloseBtn();
    void releaseCloseBtn();
    void pressOpBtn();
    void releaseOpBtn();
    void pressPauseBtn();
    void releasePauseBtn();
    void pressLayoutBtn();
    void releaseLayoutBtn();
    void pressFfBtn();
    void releaseFfBtn();
    void pressFbBtn();
    void releaseFbBtn();
    void pressStopBtn();
    void releaseStopBtn();
    void pressAboutBtn();
    void releaseAboutBtn();
    void pressConvertBtn();
    void releaseConvertBtn();
    void SetTimeLabel(QString strFileName, quint32 nElapsedTime, quint32 nTotalTime);
    void setTextLabel(QString strText);
    void setTextLabelToolTip(QString strText);
    bool ChooseFile();
    void setMovieStart(bool bStart);
    void checkLoadingThread();
    void checkSharedMemory();
    // Warnings raised on the loading thread, shown here on the GUI thread.
    void showLoadingWarning(QString strText);
    void setLoadedFile(QString strPath);
    // Plays on from a point given as a fraction (0..1) of the recording.
    void seekToFraction(double fraction);
    void toggleMute();
    void changeVolume(int nStep);
    void toggleFullScreen();
    void leaveFullScreen();
    // Quits the program: playback stopped, a running conversion cancelled.
    void quitPlayer();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static void onPlaybackStopped();
    void connectButtons();
    static void setSkin(QPushButton* button, const QString& image);
    bool isLoading() const;
    void waitForLoading(unsigned long nPollMs = 200);
    void createShortcuts();
    // The play or pause button's image for where the pointer really is.
    void refreshPlaySkin();
    void showNormalSkins();
    void updateLayoutTip();
    QString layoutTip() const;
    bool progressBarEvent(QEvent* event);
    void openDroppedFile(const QString& strPath);
    static QString droppedRecording(const QMimeData* pData);
    // Shared by the buttons that need a file: warns, offers the open dialog.
    bool askForFile();
    void showPlaying();
    void readBrandingFiles();

    Ui::norrick_player* ui = nullptr;
    CSdlScreen* m_pScreen = nullptr;
    CManager* m_pManager = nullptr;
    PlayThread* m_pPlayThread = nullptr;
    CLoadingThread* m_pLoadingThread = nullptr;
    CInstanceSegment* m_pSegment = nullptr;
    QMutex m_mutex;
    bool m_bPlayEnded = false;
    bool m_bFileReady = false;
    bool m_bTimerTicked = false;
    bool m_bFileDialogOpen = false;
    bool m_bAboutOpen = false;
    bool m_bStopQuestionOpen = false;
    bool m_bConvertDialogOpened = false;
    bool m_bMuted = false;
    bool m_bFullScreen = false;
    bool m_bSeeking = false; // a drag on the progress bar is under way
    QMovie* m_pMovie = nullptr;
    QString m_strTitle;
    QString m_strAboutText;
};
