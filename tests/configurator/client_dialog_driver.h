// Works the client dialogs that a command of the main dialog opens modally: one step for each
// showing, with the dialog's controls as a person sees them.
#pragma once

#include "platform/ui/ip_address_widget.h"
#include "tests/configurator/main_dialog_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>

// One showing of the client dialog.
class ClientDialogView {
public:
    explicit ClientDialogView(QWidget* window) : window(window)
    {
        // The address widget has no meta-object of its own, so findChild cannot tell it apart.
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (address == nullptr)
                address = dynamic_cast<IpAddressWidget*>(child);
        }
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            if (edit->parentWidget() == address)
                continue;
            (edit->echoMode() == QLineEdit::Password ? secret : range) = edit;
        }
        enabled = window->findChild<QCheckBox*>();
        for (QPushButton* button : window->findChildren<QPushButton*>())
            (button->text() == "OK" ? ok : cancel) = button;
    }

    std::string Title() const { return window->windowTitle().toStdString(); }
    // The four octet fields joined by dots, blank ones empty.
    std::string Address() const
    {
        std::string text;
        for (size_t i = 0; i < address->fields.size(); ++i)
            text += (i > 0 ? "." : "") + address->fields[i]->text().toStdString();
        return text;
    }
    std::string Range() const { return range->text().toStdString(); }
    std::string Secret() const { return secret->text().toStdString(); }
    bool Enabled() const { return enabled->isChecked(); }

    // Clears the address fields and types the keys into the first one.
    void TypeAddress(const std::string& keys)
    {
        for (QLineEdit* field : address->fields)
            TypeInto(field, "");
        address->fields[0]->setFocus();
        for (char typed : keys)
            QTest::keyClick(QApplication::focusWidget(), typed);
    }
    void TypeRange(const std::string& text) { TypeInto(range, text); }
    void TypeSecret(const std::string& text) { TypeInto(secret, text); }
    void ClickEnabled() { QTest::mouseClick(enabled, Qt::LeftButton); }
    void ClickOk() { QTest::mouseClick(ok, Qt::LeftButton); }
    void ClickCancel() { QTest::mouseClick(cancel, Qt::LeftButton); }

    QWidget* window;
    IpAddressWidget* address = nullptr;
    QLineEdit* range = nullptr;
    QLineEdit* secret = nullptr;
    QCheckBox* enabled = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

// What a showing of the dialog held when it opened.
struct ShownClientDialog {
    std::string title;
    std::string address;
    std::string range;
    std::string secret;
    bool enabled;

    bool operator==(const ShownClientDialog&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownClientDialog& shown)
{
    return out << shown.title << " " << shown.address << " " << shown.range << " '" << shown.secret << "' "
               << shown.enabled;
}

class ClientDialogDriver {
public:
    using Step = std::function<void(ClientDialogView&)>;

    // Runs the command; each client dialog it shows gets the next step. A dialog left without a
    // step is cancelled and counts as a failure.
    void Run(std::deque<Step> steps, const std::function<void()>& command)
    {
        pending = std::move(steps);
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [this] { Serve(); });
        poll.start();
        command();
        poll.stop();
        EXPECT_TRUE(pending.empty()) << pending.size() << " steps left";
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    }

    std::vector<ShownClientDialog> shown;

private:
    void Serve()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal->property("served").toBool())
            return;
        ClientDialogView view(modal);
        // Keys go to the focused field: wait (boundedly) until the dialog is the active window.
        if (!modal->isActiveWindow() && ++inactiveTicks < kInactiveTickLimit) {
            modal->activateWindow();
            return;
        }
        EXPECT_LT(inactiveTicks, kInactiveTickLimit) << "the client dialog never became active";
        inactiveTicks = 0;
        modal->setProperty("served", true);
        shown.push_back({view.Title(), view.Address(), view.Range(), view.Secret(), view.Enabled()});
        if (pending.empty()) {
            ADD_FAILURE() << "a client dialog without a step";
            view.ClickCancel();
            return;
        }
        const Step step = std::move(pending.front());
        pending.pop_front();
        step(view);
        if (modal->isVisible()) {
            ADD_FAILURE() << "a step left the client dialog open";
            view.ClickCancel();
        }
    }

    static constexpr int kInactiveTickLimit = 2000;

    std::deque<Step> pending;
    int inactiveTicks = 0;
};
