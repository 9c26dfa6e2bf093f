/*
 * Builds the main window's fixed 1024 by 679 layout by hand, placing every widget at absolute
 * coordinates. setupUi creates one full-size container and parents every other widget to it, then
 * calls retranslateUi, which sets the window title and progress-bar tooltip and blanks every
 * button and label text so only style sheets and skins show. Buttons come from makeButton and the
 * two text labels from makeTextLabel; both parent to the container, so setupUi must create it
 * before either helper runs. Every widget pointer stays null until setupUi has been called.
 */
#pragma once
// The main window's form: every widget with its geometry and fixed look.
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

namespace Ui {

class norrick_player {
public:
    // Parent of every other widget here; the helpers below read it, so it must be set first.
    QWidget* widget = nullptr;
    QWidget* imgWidget = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* fileButton = nullptr;
    QPushButton* fbButton = nullptr;
    QPushButton* opButton = nullptr;
    QPushButton* pauseButton = nullptr;
    QLabel* readLabel = nullptr;
    QPushButton* ffButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* volLabel = nullptr;
    QSlider* vollSlider = nullptr;
    QPushButton* layoutButton = nullptr;
    QPushButton* convertButton = nullptr;
    QPushButton* aboutButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* textLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* logoLabel = nullptr;

    void setupUi(QFrame* window)
    {
        window->setObjectName(QStringLiteral("norrick_player"));
        // Equal minimum and maximum sizes keep the frame from being resized.
        window->resize(1024, 679);
        window->setMinimumSize(1024, 679);
        window->setMaximumSize(1024, 679);
        window->setMouseTracking(true);

        widget = new QWidget(window);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setGeometry(0, 0, 1024, 679);
        widget->setMouseTracking(true);
        // The rule applies to every push button inside the container, dropping the border while a
        // button is held down.
        widget->setStyleSheet(QStringLiteral("QPushButton:pressed{\n\tborder: 0px;\n}"));

        imgWidget = new QWidget(widget);
        imgWidget->setObjectName(QStringLiteral("imgWidget"));
        // The video area takes the top 576 pixels, leaving 103 below for the progress bar and
        // controls.
        imgWidget->setGeometry(0, 0, 1024, 576);

        progressBar = new QProgressBar(widget);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        // Sits 6 pixels below the video area's bottom edge at 576.
        progressBar->setGeometry(0, 582, 1024, 8);
        // A 0 to 100 range makes the value a percentage of the recording.
        progressBar->setRange(0, 100);
        progressBar->setValue(0);
        progressBar->setTextVisible(false);

        fileButton = makeButton(QStringLiteral("fileButton"), 381, 607, 49, 49);
        fbButton = makeButton(QStringLiteral("fbButton"), 435, 607, 49, 49);
        // Both buttons share one rectangle; pauseButton, created later, is stacked above opButton
        // among the siblings.
        opButton = makeButton(QStringLiteral("opButton"), 486, 602, 58, 58);
        pauseButton = makeButton(QStringLiteral("pauseButton"), 486, 602, 58, 58);

        readLabel = new QLabel(widget);
        readLabel->setObjectName(QStringLiteral("readLabel"));
        // Offset by one pixel from the play button's rectangle, and hidden until the code shows
        // it.
        readLabel->setGeometry(487, 603, 58, 58);
        readLabel->setStyleSheet(QStringLiteral(
            "QLabel{\n\tbackground: rgba(255,255,255,0);\n\tcolor: rgb(255, 255, 255);\n\tborder: 1px black;\n}"));
        readLabel->setLineWidth(0);
        readLabel->hide();

        ffButton = makeButton(QStringLiteral("ffButton"), 546, 607, 49, 49);
        stopButton = makeButton(QStringLiteral("stopButton"), 601, 607, 49, 49);

        volLabel = new QLabel(widget);
        volLabel->setObjectName(QStringLiteral("volLabel"));
        volLabel->setGeometry(715, 620, 22, 22);
        volLabel->setStyleSheet(QStringLiteral("background-image: url(:/img/img/microphone-icon.png);"));

        vollSlider = new QSlider(Qt::Horizontal, widget);
        vollSlider->setObjectName(QStringLiteral("vollSlider"));
        vollSlider->setGeometry(740, 624, 90, 15);
        // Starts at the top of its 0 to 128 range, so playback begins at full volume.
        vollSlider->setRange(0, 128);
        vollSlider->setValue(128);
        // The value is reported when the handle is released, not while it moves.
        vollSlider->setTracking(false);

        layoutButton = makeButton(QStringLiteral("layoutButton"), 840, 607, 49, 49);
        convertButton = makeButton(QStringLiteral("convertButton"), 895, 607, 49, 49);
        aboutButton = makeButton(QStringLiteral("aboutButton"), 949, 607, 49, 49);
        closeButton = makeButton(QStringLiteral("closeButton"), 1000, 660, 21, 21);

        textLabel = makeTextLabel(QStringLiteral("textLabel"), 225, 610);
        timeLabel = makeTextLabel(QStringLiteral("timeLabel"), 225, 630);

        logoLabel = new QLabel(widget);
        logoLabel->setObjectName(QStringLiteral("logoLabel"));
        logoLabel->setGeometry(15, 618, 200, 27);
        // A relative path, resolved against the working directory, unlike the volume icon's
        // resource path.
        logoLabel->setStyleSheet(QStringLiteral("background-image: url(./img/logo.png);"));

        retranslateUi(window);
    }

    void retranslateUi(QFrame* window)
    {
        window->setWindowTitle(QCoreApplication::translate("norrick_player", "Norrick Lumoplayer"));
        progressBar->setToolTip(QCoreApplication::translate("norrick_player", "Progress Bar"));
        // Blanking every text leaves the look to the skins and style sheets.
        for (QPushButton* b : {fileButton, fbButton, opButton, pauseButton, ffButton, stopButton, layoutButton,
                               convertButton, aboutButton, closeButton})
            b->setText(QString());
        for (QLabel* l : {readLabel, volLabel, textLabel, timeLabel, logoLabel})
            l->setText(QString());
    }

private:
    // Flat, focus-free buttons; mouse tracking delivers move events without a held button, so
    // hover can be followed.
    QPushButton* makeButton(const QString& name, int x, int y, int w, int h)
    {
        auto* b = new QPushButton(widget);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setMouseTracking(true);
        return b;
    }

    // Every text label is 150 by 20 pixels, centred Arial 10 in white on a fully transparent
    // background.
    QLabel* makeTextLabel(const QString& name, int x, int y)
    {
        auto* l = new QLabel(widget);
        l->setObjectName(name);
        l->setGeometry(x, y, 150, 20);
        l->setFont(QFont(QStringLiteral("Arial"), 10));
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::StyledPanel);
        l->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0);\ncolor: rgb(255, 255, 255);\nborder: 1px black;"));
        return l;
    }
};

} // namespace Ui
