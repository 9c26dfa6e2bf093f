/*
 * Shows layout rows as an icon grid and pops up a larger preview of a row's image when the pointer
 * enters the row. setRows fills the one-column model and m_listImage in the same order, so a row
 * index finds its image path. popWindow loads and scales that image into m_pPreview. The preview
 * hides when the pointer leaves the list or enters empty viewport space.
 */
#include "myListView.h"

#include <QPixmap>

myListView::myListView(QWidget* parent)
    : QListView(parent)
    , m_pModel(new QStandardItemModel(0, 1, this))
    , m_pPreview(new QLabel(parent ? parent : this))
{
    setModel(m_pModel);
    // Mouse tracking lets entered fire while no button is pressed.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setViewMode(QListView::IconMode);
    setIconSize(QSize(60, 70));
    setGridSize(QSize(80, 90));
    setFlow(QListView::TopToBottom);
    setMovement(QListView::Static);
    connect(this, &QListView::entered, this, &myListView::popWindow);
    connect(this, &QListView::viewportEntered, m_pPreview, &QLabel::hide);
}

myListView::~myListView() = default;

void myListView::setRows(const QList<Row>& rows)
{
    m_listImage.clear();
    m_pModel->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        auto* item = new QStandardItem(QIcon(rows[r].strImage), QString());
        item->setDragEnabled(false);
        item->setEditable(false);
        m_pModel->setItem(r, 0, item);
        setRowText(r, rows[r].strText);
        m_listImage << rows[r].strImage;
    }
}

void myListView::setRowText(int row, const QString& text)
{
    if (QStandardItem* item = m_pModel->item(row)) {
        item->setText(text);
        // The grid cuts long names: the whole text shows as the row's tool tip.
        item->setToolTip(text);
    }
}

void myListView::clearRows()
{
    m_pModel->setRowCount(0);
    m_listImage.clear();
    m_pPreview->hide();
}

void myListView::leaveEvent(QEvent* event)
{
    m_pPreview->hide();
    QListView::leaveEvent(event);
}

void myListView::popWindow(const QModelIndex& index)
{
    const int row = index.row();
    if (row < 0 || row >= m_listImage.size())
        return;
    // Entering the row already shown keeps the preview without reloading the image.
    if (row == m_nPreviewRow && m_pPreview->isVisible())
        return;
    const QPixmap image(m_listImage.at(row));
    // A missing or unreadable image gives a null pixmap and an empty preview.
    const QPixmap scaled = image.isNull() ? QPixmap() : image.scaledToHeight(kPreviewHeight, Qt::FastTransformation);
    m_pPreview->setPixmap(scaled);
    m_pPreview->resize(scaled.size());
    m_pPreview->raise();
    if (m_pPreview->isHidden())
        m_pPreview->show();
    m_nPreviewRow = row;
}
