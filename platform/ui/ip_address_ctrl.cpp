#include "platform/ui/ip_address_ctrl.h"

#include "platform/ui/ip_address_widget.h"

#include <QLineEdit>

#include <algorithm>

namespace {

IpAddressWidget* FieldsOf(QWidget* widget)
{
    return dynamic_cast<IpAddressWidget*>(widget);
}

}  // namespace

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
