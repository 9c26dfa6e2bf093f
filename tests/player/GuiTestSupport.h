#pragma once
// Helpers for tests that drive the player's real widgets: a QApplication on
// the X server (SDL needs real windows), and an answerer that deals with the
// modal boxes and file dialogs the code under test opens.
#include <QAbstractButton>
#include <QDebug>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// Runs the event loop until the condition holds; the limit only keeps a
// broken build from hanging the suite.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct SeenBox {
    QString title;
    QString text;
};

// Polls for the active modal widget and answers it: message boxes with the
// next queued button (OK when none is queued), file dialogs with the next
// queued path (rejected when none or empty), other dialogs with a callback.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(30);
    }

    void queueButton(QMessageBox::StandardButton button) { m_buttons.push_back(button); }
    void queueFile(const QString& path) { m_files.push_back(path); }
    void onDialog(std::function<void(QDialog*)> handler) { m_dialogHandler = std::move(handler); }

    std::vector<SeenBox> boxes;
    int fileDialogs = 0;

    void clear()
    {
        boxes.clear();
        fileDialogs = 0;
        m_buttons.clear();
        m_files.clear();
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (modal == m_lastAnswered) {
            // A file dialog sometimes ignores an accept that arrives while it
            // is still reading its folder: answer it again.
            if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && ++m_pollsSinceAnswer % 10 == 0)
                answerFileDialog(dialog, m_lastPath);
            return;
        }
        m_pollsSinceAnswer = 0;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_lastAnswered = box;
            if (qEnvironmentVariableIsSet("GUITEST_TRACE"))
                qInfo() << "box" << box->windowTitle() << box->text();
            boxes.push_back({box->windowTitle(), box->text()});
            QMessageBox::StandardButton wanted = QMessageBox::Ok;
            if (!m_buttons.empty()) {
                wanted = m_buttons.front();
                m_buttons.pop_front();
            }
            QAbstractButton* button = box->button(wanted);
            if (!button)
                button = box->buttons().value(0);
            // Queued, so this poll returns before whatever the answer sets off.
            if (button)
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            m_lastAnswered = dialog;
            if (qEnvironmentVariableIsSet("GUITEST_TRACE"))
                qInfo() << "file dialog" << dialog << m_files.size();
            ++fileDialogs;
            QString path;
            if (!m_files.empty()) {
                path = m_files.front();
                m_files.pop_front();
            }
            m_lastPath = path;
            answerFileDialog(dialog, path);
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            if (m_dialogHandler) {
                m_lastAnswered = dialog;
                m_dialogHandler(dialog);
            }
        }
    }

    static void answerFileDialog(QFileDialog* dialog, const QString& path)
    {
        if (path.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        } else {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    }

    QTimer m_timer;
    int m_pollsSinceAnswer = 0;
    QString m_lastPath;
    QPointer<QWidget> m_lastAnswered;
    std::deque<QMessageBox::StandardButton> m_buttons;
    std::deque<QString> m_files;
    std::function<void(QDialog*)> m_dialogHandler;
};

// Test entry for GUI tests: real X platform (the test runs under Xvfb) and
// SDL's silent audio driver (the machine has no sound card).
// atEnd runs after the tests while the application still exists (to delete
// windows the tests share).
inline int runGuiTests(int argc, char** argv, const std::function<void()>& atEnd = {})
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    // Qt's own file dialog, which the answerer can drive.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (atEnd)
        atEnd();
    return result;
}

} // namespace guitest
