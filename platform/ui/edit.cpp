#include "platform/ui/edit.h"

#include "platform/ui/image_pixmap.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

namespace {

// Draws a password edit's characters as the chosen character.
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(UINT character) : character(character) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return static_cast<int>(character);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    UINT character;
};

constexpr const char* kImageProperty = "vmdImage";

HBITMAP ShowImage(QWidget* widget, HBITMAP image)
{
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr)
        return nullptr;
    const auto previous = reinterpret_cast<HBITMAP>(label->property(kImageProperty).value<quintptr>());
    label->setProperty(kImageProperty, QVariant::fromValue(reinterpret_cast<quintptr>(image)));
    label->setPixmap(image != nullptr ? PixmapOf(image) : QPixmap());
    return previous;
}

}  // namespace

void CEdit::SetPasswordChar(UINT character)
{
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (edit == nullptr)
        return;
    if (character == 0) {
        edit->setEchoMode(QLineEdit::Normal);
        return;
    }
    auto* style = new PasswordCharStyle(character);
    style->setParent(edit);
    edit->setStyle(style);
    edit->setEchoMode(QLineEdit::Password);
}

UINT CEdit::GetPasswordChar() const
{
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (edit == nullptr || edit->echoMode() != QLineEdit::Password)
        return 0;
    return static_cast<UINT>(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
}

void CEdit::SetSel(int start, int end)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setSelection(start, (end < 0 ? edit->text().size() : end) - start);
}

int CButton::GetCheck() const
{
    auto* box = qobject_cast<QCheckBox*>(widget);
    return box != nullptr && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check)
{
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        box->setChecked(check == BST_CHECKED);
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap)
{
    return ShowImage(widget, bitmap);
}

HICON CStatic::SetIcon(HICON icon)
{
    return ShowImage(widget, icon);
}
