// The layer's own: the widget of a group box, its frame's top line through the middle of the title
// as the dialog templates are laid out, whatever the style would draw.
#pragma once

#include <QGroupBox>

class GroupBoxWidget : public QGroupBox {
public:
    GroupBoxWidget(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
