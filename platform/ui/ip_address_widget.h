// The layer's own: the widget of an IP-address control, four octet fields separated by dots, that
// takes keys as the platform's control does. It is one tab stop: only the first field is in the tab
// chain, and the focus that enters the control by Tab or Shift+Tab lands there.
#pragma once

#include <QWidget>

#include <array>

class CWnd;
class OctetField;
class QKeyEvent;
class QLineEdit;

class IpAddressWidget : public QWidget {
public:
    // owner: the window that owns the prompt of a clamped field; focus: the first field's policy.
    IpAddressWidget(QWidget* parent, CWnd* owner, Qt::FocusPolicy focus);

    // The four numbers, "%d.%d.%d.%d", a blank field as 0.
    QString Text() const;

    std::array<QLineEdit*, 4> fields{};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class OctetField;

    // A key pressed in field index; true when the control took it, false to let the field edit.
    bool FieldKey(int index, QKeyEvent* event);
    void TypeDigit(int index, QChar digit);
    // Pastes into field index: a dotted address fills every field, other text goes to the field.
    void Paste(int index);
    // Moves the focus to field index and selects its text, so that a typed digit replaces it.
    void MoveTo(int index);
    // Sets field index to text, held to 255 with the platform's prompt.
    void SetField(int index, const QString& text);

    CWnd* owner;
    // Set by a move after a full field, so that a "." typed next does not move again.
    bool justMoved = false;
};
