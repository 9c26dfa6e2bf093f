#pragma once
// The conversion dialog's layout list: preview icons with description and
// size, multi-selection, and a large preview while the pointer is on a row.
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QStringList>

class myListView : public QListView {
    Q_OBJECT
public:
    explicit myListView(QWidget* parent = nullptr);
    ~myListView() override;

    struct Row {
        QString strImage; // preview image path
        QString strText;  // description, "\nsize:" and the size in MB
    };
    void setRows(const QList<Row>& rows);
    // A new text for a row (a new size), its tool tip with it.
    void setRowText(int row, const QString& text);
    // Empties the list and hides the preview.
    void clearRows();

    QStandardItemModel* m_pModel;
    QLabel* m_pPreview;
    QStringList m_listImage;
    int m_nPreviewRow = 0;

    static constexpr int kPreviewHeight = 180;

public slots:
    void popWindow(const QModelIndex& index);

protected:
    // The preview goes when the pointer leaves the list.
    void leaveEvent(QEvent* event) override;
};
