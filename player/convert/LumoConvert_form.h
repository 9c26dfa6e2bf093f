/*
 * Builds the conversion dialog's widgets at fixed positions and sets their texts. setupUi creates
 * each widget as a child of the dialog or of one of its two group boxes, then calls retranslateUi.
 * A language change calls retranslateUi again to reload every text from the "LumoConvert"
 * translation context. The pointers are null until setupUi runs, and the widgets belong to the
 * dialog, not to this object.
 */
#pragma once
// The conversion dialog's form: widgets, geometry and texts.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace Ui {

class LumoConvert {
public:
    QGroupBox* box_info = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label_3 = nullptr;
    // The stream count label; startConvert reads its text back as a number.
    QLabel* label_treamNo = nullptr;
    QLabel* label_streamType = nullptr;
    QGroupBox* box_edit = nullptr;
    QCheckBox* checkBox_choose = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* btn_des = nullptr;
    // Checked means MP4 movies, unchecked means MOV, as read by movieFormat.
    QCheckBox* checkBox_mp4 = nullptr;
    QLabel* label_listview = nullptr;
    QPushButton* btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QLabel* label_processBar = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* label_time = nullptr;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName(QStringLiteral("LumoConvert"));
        // The dialog's starting size fits the right-hand button column at x 500.
        dialog->resize(606, 411);
        dialog->setMinimumSize(100, 100);

        // box_info holds two caption labels at x 15 and their values at x 170.
        box_info = new QGroupBox(dialog);
        box_info->setObjectName(QStringLiteral("box_info"));
        box_info->setGeometry(30, 20, 451, 91);
        // Wide enough for the texts in any usual font; the values start right after.
        label_2 = label(box_info, QStringLiteral("label_2"), 15, 30, 150, 21);
        label_3 = label(box_info, QStringLiteral("label_3"), 15, 60, 150, 16);
        label_treamNo = label(box_info, QStringLiteral("label_treamNo"), 170, 30, 221, 21);
        label_streamType = label(box_info, QStringLiteral("label_streamType"), 170, 60, 261, 16);

        // box_edit leaves room for the list view, which the dialog adds at box coordinates 20,100.
        // The dialog hides this box during a conversion.
        box_edit = new QGroupBox(dialog);
        box_edit->setObjectName(QStringLiteral("box_edit"));
        box_edit->setGeometry(30, 130, 451, 261);
        checkBox_choose = new QCheckBox(box_edit);
        checkBox_choose->setObjectName(QStringLiteral("checkBox_choose"));
        checkBox_choose->setGeometry(20, 10, 141, 31);
        checkBox_choose->setChecked(false);
        lineEdit = new QLineEdit(box_edit);
        lineEdit->setObjectName(QStringLiteral("lineEdit"));
        lineEdit->setGeometry(60, 40, 291, 21);
        // lineEdit and btn_des start disabled to match the unchecked checkBox_choose; the dialog's
        // connections enable them.
        lineEdit->setEnabled(false);
        btn_des = new QPushButton(box_edit);
        btn_des->setObjectName(QStringLiteral("btn_des"));
        btn_des->setGeometry(360, 40, 51, 21);
        btn_des->setEnabled(false);
        checkBox_mp4 = new QCheckBox(box_edit);
        checkBox_mp4->setObjectName(QStringLiteral("checkBox_mp4"));
        checkBox_mp4->setGeometry(20, 228, 400, 24); // below the layout list
        checkBox_mp4->setChecked(false);

        // label_listview is created after box_edit, so it is drawn above the box. At dialog
        // position 50,200 it sits just over the list view at dialog 50,230.
        label_listview = label(dialog, QStringLiteral("label_listview"), 50, 200, 411, 31);
        btn_ok = new QPushButton(dialog);
        btn_ok->setObjectName(QStringLiteral("btn_ok"));
        btn_ok->setGeometry(500, 30, 75, 23);
        // Return starts the conversion, also from the destination field.
        btn_ok->setDefault(true);
        btn_cancel = new QPushButton(dialog);
        btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
        btn_cancel->setGeometry(500, 80, 75, 23);
        // label_processBar, progressBar and label_time lie over the area of box_edit. The dialog
        // shows them only while it hides the box.
        label_processBar = label(dialog, QStringLiteral("label_processBar"), 50, 170, 351, 21);
        label_processBar->hide();
        progressBar = new QProgressBar(dialog);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setGeometry(90, 240, 391, 41);
        progressBar->setValue(0);
        progressBar->hide();
        // label_time shares label_listview's position; the dialog shows only one of the two at a
        // time.
        label_time = label(dialog, QStringLiteral("label_time"), 50, 200, 351, 16);
        label_time->hide();

        // Texts are set only after every widget exists, because retranslateUi touches them all.
        retranslateUi(dialog);
        btn_ok->setFocus();
    }

    void retranslateUi(QDialog* dialog)
    {
        // Every text is looked up under the "LumoConvert" context; an untranslated text stays as
        // written.
        auto tr = [](const char* text) { return QCoreApplication::translate("LumoConvert", text); };
        dialog->setWindowTitle(tr("LumoConvert"));
        box_info->setTitle(tr("File information"));
        label_2->setText(tr("Video stream number:"));
        label_3->setText(tr("Video stream type:"));
        // Placeholders until the dialog sets the real stream count and types.
        label_treamNo->setText(tr("TextLabel"));
        label_streamType->setText(tr("TextLabel"));
        box_edit->setTitle(tr(" Conversion Settings"));
        checkBox_choose->setText(tr("Choose Destination:"));
        btn_des->setText(tr("..."));
        checkBox_mp4->setText(tr("One picture for every player (MP4)"));
        label_listview->setText(tr("Select layouts(If none selected, will be default):"));
        btn_ok->setText(tr("OK"));
        btn_cancel->setText(tr("Cancel"));
        // Empty until startConvert sets the status text and the server sends the remaining time.
        label_processBar->setText(QString());
        label_time->setToolTip(tr("State"));
        label_time->setText(QString());
    }

private:
    // Creates a label under parent with an object name and fixed geometry.
    static QLabel* label(QWidget* parent, const QString& name, int x, int y, int w, int h)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
        return l;
    }
};

} // namespace Ui
