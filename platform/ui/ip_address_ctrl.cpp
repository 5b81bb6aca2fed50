#include "platform/ui/ip_address_ctrl.h"

#include "platform/ui/ip_address_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {

// An octet field takes up to three digits that stay within 0..255; any other key is refused.
class OctetValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override
    {
        if (input.size() > 3)
            return Invalid;
        for (QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        }
        return input.isEmpty() || input.toUInt() <= 255 ? Acceptable : Invalid;
    }
};

IpAddressWidget* FieldsOf(QWidget* widget)
{
    return dynamic_cast<IpAddressWidget*>(widget);
}

}  // namespace

IpAddressWidget::IpAddressWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        QLineEdit* field = new QLineEdit(this);
        field->setMaxLength(3);
        field->setValidator(new OctetValidator(field));
        field->setAlignment(Qt::AlignCenter);
        fields[i] = field;
        layout->addWidget(field);
    }
    setFocusProxy(fields[0]);
    // A full octet moves on to the next field; so does a dot typed after digits.
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        QLineEdit* next = fields[i + 1];
        connect(fields[i], &QLineEdit::textEdited, next, [next](const QString& text) {
            if (text.size() == 3)
                next->setFocus(Qt::TabFocusReason);
        });
        fields[i]->installEventFilter(this);
    }
}

bool IpAddressWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Period)
        return false;
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == watched && !fields[i]->text().isEmpty())
            fields[i + 1]->setFocus(Qt::TabFocusReason);
    }
    return true;
}

void CIPAddressCtrl::SetAddress(DWORD address)
{
    if (IpAddressWidget* control = FieldsOf(widget)) {
        for (size_t i = 0; i < control->fields.size(); ++i)
            control->fields[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
    }
}

int CIPAddressCtrl::GetAddress(DWORD& address) const
{
    address = 0;
    int filled = 0;
    if (IpAddressWidget* control = FieldsOf(widget)) {
        for (size_t i = 0; i < control->fields.size(); ++i) {
            const QString text = control->fields[i]->text();
            if (text.isEmpty())
                continue;
            ++filled;
            address |= static_cast<DWORD>(std::min(text.toUInt(), 255u)) << (24 - 8 * i);
        }
    }
    return filled;
}

BOOL CIPAddressCtrl::IsBlank() const
{
    DWORD address = 0;
    return GetAddress(address) == 0 ? TRUE : FALSE;
}

void CIPAddressCtrl::ClearAddress()
{
    if (IpAddressWidget* control = FieldsOf(widget)) {
        for (QLineEdit* field : control->fields)
            field->clear();
    }
}
