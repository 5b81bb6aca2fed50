// CListCtrl: a list view in report mode (columns with headings, rows of texts, one selected row).
#pragma once

#include "platform/ui/wnd.h"

#include <string>

class CListCtrl : public CWnd {
public:
    // Inserts a column before the one at index (or at the end); returns its index, -1 on failure.
    int InsertColumn(int index, const std::string& heading, int format = LVCFMT_LEFT, int width = -1);
    int GetColumnCount() const;
    std::string GetColumnHeading(int index) const;
    int GetColumnWidth(int index) const;
    // LVCFMT_LEFT, LVCFMT_RIGHT or LVCFMT_CENTER.
    int GetColumnFormat(int index) const;

    // Inserts a row before the one at index (or at the end) with text in column 0; returns its
    // index, -1 on failure.
    int InsertItem(int index, const std::string& text);
    BOOL SetItemText(int item, int subItem, const std::string& text);
    std::string GetItemText(int item, int subItem) const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;

    // The next row after start (-1: from the first) that has the state (LVNI_SELECTED), or -1.
    int GetNextItem(int start, UINT flags) const;

    // Rows and points in client coordinates (the rows' area below the headings).
    int HitTest(POINT point) const;
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL GetItemRect(int item, RECT* rect, UINT code = LVIR_BOUNDS) const;
};
