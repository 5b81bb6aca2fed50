#include "platform/ui/list_ctrl.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

namespace {

constexpr int kFormatRole = Qt::UserRole + 1;

QTreeWidget* TreeOf(QWidget* widget)
{
    return qobject_cast<QTreeWidget*>(widget);
}

Qt::Alignment AlignmentOf(int format)
{
    switch (format & 3) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

struct ColumnInfo {
    QString heading;
    int format;
    int width;
};

ColumnInfo ColumnOf(QTreeWidget* tree, int index)
{
    QTreeWidgetItem* header = tree->headerItem();
    return {header->text(index), header->data(index, kFormatRole).toInt(), tree->columnWidth(index)};
}

// Lays the columns out anew; the rows' texts stay in their columns.
void SetColumns(QTreeWidget* tree, const std::vector<ColumnInfo>& columns)
{
    tree->setColumnCount(static_cast<int>(columns.size()));
    QTreeWidgetItem* header = tree->headerItem();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        header->setText(i, columns[i].heading);
        header->setData(i, kFormatRole, columns[i].format);
        header->setTextAlignment(i, AlignmentOf(columns[i].format));
        tree->setColumnWidth(i, columns[i].width);
    }
}

std::vector<ColumnInfo> ColumnsOf(QTreeWidget* tree)
{
    std::vector<ColumnInfo> columns;
    // An empty tree widget reports one column without a heading.
    const bool none = tree->columnCount() == 1 && tree->headerItem()->text(0).isEmpty() &&
                      !tree->headerItem()->data(0, kFormatRole).isValid();
    for (int i = 0; !none && i < tree->columnCount(); ++i)
        columns.push_back(ColumnOf(tree, i));
    return columns;
}

}  // namespace

int CListCtrl::InsertColumn(int index, const std::string& heading, int format, int width)
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr || index < 0)
        return -1;
    std::vector<ColumnInfo> columns = ColumnsOf(tree);
    index = std::min(index, static_cast<int>(columns.size()));
    const int pixels = width >= 0 ? width : tree->fontMetrics().horizontalAdvance(QString::fromStdString(heading)) + 12;
    columns.insert(columns.begin() + index, ColumnInfo{QString::fromStdString(heading), format, pixels});
    SetColumns(tree, columns);
    return index;
}

int CListCtrl::GetColumnCount() const
{
    QTreeWidget* tree = TreeOf(widget);
    return tree == nullptr ? 0 : static_cast<int>(ColumnsOf(tree).size());
}

std::string CListCtrl::GetColumnHeading(int index) const
{
    QTreeWidget* tree = TreeOf(widget);
    return tree == nullptr || index < 0 || index >= GetColumnCount() ? std::string()
                                                                      : tree->headerItem()->text(index).toStdString();
}

int CListCtrl::GetColumnWidth(int index) const
{
    QTreeWidget* tree = TreeOf(widget);
    return tree == nullptr || index < 0 || index >= GetColumnCount() ? 0 : tree->columnWidth(index);
}

int CListCtrl::GetColumnFormat(int index) const
{
    QTreeWidget* tree = TreeOf(widget);
    return tree == nullptr || index < 0 || index >= GetColumnCount() ? LVCFMT_LEFT
                                                                      : tree->headerItem()->data(index, kFormatRole).toInt();
}

int CListCtrl::InsertItem(int index, const std::string& text)
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr || index < 0)
        return -1;
    index = std::min(index, tree->topLevelItemCount());
    auto* item = new QTreeWidgetItem;
    for (int column = 0; column < tree->columnCount(); ++column)
        item->setTextAlignment(column, AlignmentOf(tree->headerItem()->data(column, kFormatRole).toInt()));
    item->setText(0, QString::fromStdString(text));
    tree->insertTopLevelItem(index, item);
    return index;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const std::string& text)
{
    QTreeWidget* tree = TreeOf(widget);
    QTreeWidgetItem* row = tree == nullptr ? nullptr : tree->topLevelItem(item);
    if (row == nullptr || subItem < 0 || subItem >= tree->columnCount())
        return FALSE;
    row->setText(subItem, QString::fromStdString(text));
    return TRUE;
}

std::string CListCtrl::GetItemText(int item, int subItem) const
{
    QTreeWidget* tree = TreeOf(widget);
    QTreeWidgetItem* row = tree == nullptr ? nullptr : tree->topLevelItem(item);
    return row == nullptr ? std::string() : row->text(subItem).toStdString();
}

BOOL CListCtrl::DeleteItem(int item)
{
    QTreeWidget* tree = TreeOf(widget);
    QTreeWidgetItem* row = tree == nullptr ? nullptr : tree->takeTopLevelItem(item);
    delete row;
    return row != nullptr ? TRUE : FALSE;
}

BOOL CListCtrl::DeleteAllItems()
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr)
        return FALSE;
    tree->clear();
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    QTreeWidget* tree = TreeOf(widget);
    return tree == nullptr ? 0 : tree->topLevelItemCount();
}

int CListCtrl::GetNextItem(int start, UINT flags) const
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr)
        return -1;
    for (int i = start + 1; i < tree->topLevelItemCount(); ++i) {
        if ((flags & LVNI_SELECTED) == 0 || tree->topLevelItem(i)->isSelected())
            return i;
    }
    return -1;
}

int CListCtrl::HitTest(POINT point) const
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr)
        return -1;
    QTreeWidgetItem* row = tree->itemAt(QPoint(point.x, point.y));
    return row == nullptr ? -1 : tree->indexOfTopLevelItem(row);
}

int CListCtrl::GetTopIndex() const
{
    QTreeWidget* tree = TreeOf(widget);
    QTreeWidgetItem* row = tree == nullptr ? nullptr : tree->itemAt(QPoint(0, 0));
    return row == nullptr ? 0 : tree->indexOfTopLevelItem(row);
}

int CListCtrl::GetCountPerPage() const
{
    QTreeWidget* tree = TreeOf(widget);
    if (tree == nullptr)
        return 0;
    int rowHeight = tree->topLevelItemCount() > 0 ? tree->visualItemRect(tree->topLevelItem(0)).height() : 0;
    if (rowHeight <= 0)
        rowHeight = tree->fontMetrics().height() + 2;
    return tree->viewport()->height() / rowHeight;
}

BOOL CListCtrl::GetItemRect(int item, RECT* rect, UINT) const
{
    QTreeWidget* tree = TreeOf(widget);
    QTreeWidgetItem* row = tree == nullptr ? nullptr : tree->topLevelItem(item);
    if (row == nullptr)
        return FALSE;
    QRect bounds = tree->visualItemRect(row);
    // The row spans every column, as a report view's row bounds do.
    bounds.setLeft(-tree->horizontalScrollBar()->value());
    bounds.setWidth(std::max(bounds.width(), tree->header()->length()));
    *rect = RECT{bounds.left(), bounds.top(), bounds.left() + bounds.width(), bounds.top() + bounds.height()};
    return TRUE;
}
