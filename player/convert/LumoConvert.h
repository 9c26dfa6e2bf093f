#pragma once
// The conversion dialog: lists the layouts that fit the loaded recording,
// asks before replacing movies, runs the converter with live progress and
// cancel, and reports its result.
#include "LayoutFile.h"

#include <QDialog>
#include <QList>
#include <QString>

class LumoConvert_thread;
class myListView;
class server_thread;

namespace Ui {
class LumoConvert;
}

class LumoConvert : public QDialog {
    Q_OBJECT
public:
    // nProgressPort: where the progress server listens (cancel on the next port).
    explicit LumoConvert(QWidget* parent = nullptr, quint16 nProgressPort = 4500);
    ~LumoConvert() override;

    // Fills the layout list for a recording's stream mask (1 Near, 2 Far,
    // 4 Content) and its four totals (Near, Far, Content, audio bytes).
    void listLayouts(quint32 nStreamMask, const qint64 nStreamSizes[4]);
    void setStreamNumber(int nCount);
    void setStreamType(const QString& strTypes);

    // The movies' format: MP4 when "One picture for every player (MP4)" is checked.
    lumo::MovieFormat movieFormat() const;

    // Status text for a recording's file name: long names are shortened.
    static QString statusText(const QString& strFileName);

    // For the window and for tests that drive the dialog.
    Ui::LumoConvert* form() const { return ui; }
    myListView* listView() const { return m_pListView; }
    LumoConvert_thread* convertThread() const { return m_pConvertThread; }
    server_thread* server() const { return m_pServer; }
    const QList<int>& layoutIds() const { return m_listLayoutId; }
    bool isConverting() const { return m_bConverting; }

public slots:
    void pressSelectDesBtn();
    void startConvert();
    void endConvert();
    bool setConvertFile(QString file);
    void cancelConvert();

signals:
    // The result message of a finished conversion (also shown in a box).
    void conversionEnded(QString strMessage);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape closes like the window's close button, so a running conversion is cancelled.
    void reject() override;

private slots:
    void showThreadMessage(QString strTitle, QString strText);

private:
    QString resultMessage() const;
    // Row texts: description and the estimated size of the movie in the chosen format.
    void showSizes();

    Ui::LumoConvert* ui;
    myListView* m_pListView;
    LumoConvert_thread* m_pConvertThread;
    QString m_strConvertFile;
    server_thread* m_pServer;
    bool m_bConverting = false;
    bool m_bCancelRequested = false;
    bool m_bClosing = false;
    QList<int> m_listLayoutId;
    qint64 m_nStreamSizes[4] = {0, 0, 0, 0}; // Near, Far, Content, audio PCM bytes of the listed recording
};
