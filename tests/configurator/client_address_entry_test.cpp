// Addresses typed into the client dialog as an administrator enters them: at once after the dialog
// opens, after tabbing in, after tabbing back and after a click into the first field, for a new
// client and over an existing one, each read back from the store after OK.
#include "tests/configurator/client_dialog_driver.h"
#include "tests/service/server_setup.h"

#include <ostream>
#include <string>

namespace {

const std::string kClients = std::string(kProductKey) + "\\Clients";

// A key as a person presses it: to the window that has the focus, shortcuts included.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(static_cast<QWidget*>(nullptr), static_cast<Qt::Key>(key), modifiers);
}

void PressKeys(const std::string& keys)
{
    for (char key : keys)
        QTest::keyClick(static_cast<QWidget*>(nullptr), key);
}

enum class Command { Add, Edit };
enum class Entry { AtOnce, Tab, ShiftTab, Click };

struct AddressCase {
    Command command;
    const char* typed;
    uint32_t stored;
    const char* prompt;  // the clamp's, or null
};

const char* const kEntryNames[] = {"AtOnce", "AfterTab", "AfterShiftTab", "AfterClick"};

void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << (c.command == Command::Add ? "Add " : "Edit over 10.0.0.5 ") << c.typed;
}

void PrintTo(Entry entry, std::ostream* out)
{
    *out << kEntryNames[static_cast<int>(entry)];
}

std::string Describe(const AddressCase& c, Entry entry)
{
    std::string name = std::string(c.command == Command::Add ? "Add_" : "EditOver10_0_0_5_") + c.typed + "_" +
                       kEntryNames[static_cast<int>(entry)];
    for (char& character : name)
        if (character == '.')
            character = '_';
    return name;
}

class ClientAddressEntryTest : public MainDialogTest,
                               public ::testing::WithParamInterface<std::tuple<AddressCase, Entry>> {
protected:
    void SetUp() override { StoreDword(kProductKey, "SecureSoapPort", FreePort()); }

    // Works one showing of the client dialog: the focus into the address as the entry way gives
    // it, the address, then Tab to the range and on.
    static void Enter(ClientDialogView& view, Command command, Entry entry, const std::string& typed)
    {
        if (entry == Entry::Click) {
            // At the field's left edge, where a caret would keep the field's digits after it.
            QLineEdit* first = view.address->fields[0];
            QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(1, first->height() / 2));
        } else if (entry == Entry::Tab) {
            Press(Qt::Key_Backtab, Qt::ShiftModifier);  // out of the address to Cancel, the last control
            Press(Qt::Key_Tab);
        } else if (entry == Entry::ShiftTab) {
            Press(Qt::Key_Tab);
            Press(Qt::Key_Backtab, Qt::ShiftModifier);
        }
        PressKeys(typed);
        Press(Qt::Key_Tab);
        PressKeys("1");
        if (command == Command::Add) {
            Press(Qt::Key_Tab);
            PressKeys("s");
        }
        Press(Qt::Key_Return);
    }

    ClientDialogDriver driver;
};

TEST_P(ClientAddressEntryTest, TheTypedAddressIsStored)
{
    const auto& [c, entry] = GetParam();
    if (c.command == Command::Edit)
        StoreClient("ClientInfo0", 0x0A000005, 1, true, "old");
    Open();
    if (c.command == Command::Edit) {
        RECT row{};
        ASSERT_TRUE(dialog->clientListView.GetItemRect(0, &row));
        QTest::mouseClick(static_cast<QTreeWidget*>(Control(IDC_CLIENT_LIST))->viewport(), Qt::LeftButton, {},
                          QPoint(row.left + 10, (row.top + row.bottom) / 2));
    }
    driver.Run({[&](ClientDialogView& view) {
                   // The focus is on the address control's first field when the dialog opens.
                   EXPECT_EQ(view.address->fields[0], QApplication::focusWidget());
                   Enter(view, c.command, entry, c.typed);
               }},
               [&] {
                   Press(c.command == Command::Add ? Qt::Key_A : Qt::Key_E, Qt::AltModifier);
                   // The button shows itself pressed for a moment before it clicks.
                   EXPECT_TRUE(QTest::qWaitFor(
                       [&] { return !driver.shown.empty() && QApplication::activeModalWidget() == nullptr; }));
               });
    ASSERT_EQ(1u, driver.shown.size());
    EXPECT_EQ(c.command == Command::Add ? "0.0.0.0" : "10.0.0.5", driver.shown[0].address);
    EXPECT_EQ(c.prompt != nullptr ? std::vector<std::string>{c.prompt} : std::vector<std::string>{}, prompts.Texts());
    Click(IDOK);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ((std::vector<std::string>{"ClientInfo0"}), StoredSubkeys(kClients));
    EXPECT_EQ(c.stored, StoredDword(kClients + "\\ClientInfo0", "IPAddress"));
}

const char* const kClamped300 = "300 is not a valid entry. Please specify a value between 0 and 255.";
const char* const kClamped999 = "999 is not a valid entry. Please specify a value between 0 and 255.";

const AddressCase kAddresses[] = {
    {Command::Add, "127.0.0.1", 0x7F000001, nullptr},       {Command::Add, "10.20.30.40", 0x0A141E28, nullptr},
    {Command::Add, "192.168.1.1", 0xC0A80101, nullptr},     {Command::Add, "172.16.254.3", 0xAC10FE03, nullptr},
    {Command::Add, "255.255.255.255", 0xFFFFFFFF, nullptr}, {Command::Add, "1.2.3.4", 0x01020304, nullptr},
    {Command::Edit, "10.20.30.40", 0x0A141E28, nullptr},    {Command::Edit, "192.168.1.1", 0xC0A80101, nullptr},
    // Over 255 in any field: held to 255 there with the prompt, no digit carried on.
    {Command::Add, "300.1.1.1", 0xFF010101, kClamped300},   {Command::Add, "2.999.1.1", 0x02FF0101, kClamped999},
    {Command::Add, "1.2.3.300", 0x010203FF, kClamped300},   {Command::Edit, "300.1.1.1", 0xFF010101, kClamped300},
};

INSTANTIATE_TEST_SUITE_P(Addresses, ClientAddressEntryTest,
                         ::testing::Combine(::testing::ValuesIn(kAddresses),
                                            ::testing::Values(Entry::AtOnce, Entry::Tab, Entry::ShiftTab, Entry::Click)),
                         [](const auto& info) { return Describe(std::get<0>(info.param), std::get<1>(info.param)); });

TEST_F(MainDialogTest, OneTabFromTheAddressReachesTheRange)
{
    StoreDword(kProductKey, "SecureSoapPort", FreePort());
    Open();
    ClientDialogDriver driver;
    driver.Run({[](ClientDialogView& view) {
                   Press(Qt::Key_Tab);
                   EXPECT_EQ(view.range, QApplication::focusWidget());
                   Press(Qt::Key_Backtab, Qt::ShiftModifier);
                   EXPECT_EQ(view.address->fields[0], QApplication::focusWidget());
                   Press(Qt::Key_Backtab, Qt::ShiftModifier);
                   EXPECT_EQ(view.cancel, QApplication::focusWidget());
                   view.ClickCancel();
               }},
               [&] { Click(IDC_ADD_CLIENT); });
}

}  // namespace
