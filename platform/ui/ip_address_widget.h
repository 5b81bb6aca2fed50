// The layer's own: the widget of an IP-address control, four octet fields separated by dots.
#pragma once

#include <QWidget>

#include <array>

class QLineEdit;

class IpAddressWidget : public QWidget {
public:
    explicit IpAddressWidget(QWidget* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

    std::array<QLineEdit*, 4> fields{};
};
