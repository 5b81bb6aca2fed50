// The trusted clients through the real dialogs: Add, Edit, Delete and the double-click, the client
// dialog's checks, the save to the store and the server's own reading of the saved clients.
#include "configurator/client_lookup.h"
#include "configurator/secret_mask.h"
#include "configurator/server_limits.h"
#include "soap/vmd_client_list.h"
#include "tests/configurator/client_dialog_driver.h"
#include "tests/service/server_setup.h"

namespace {

// The saved clients are subkeys of this key, ClientInfo0, ClientInfo1 and so on; the Apply checks
// below expect them renumbered from 0 at each save.
const std::string kClients = std::string(kProductKey) + "\\Clients";
// Each secret column and each untouched secret field shows this text; an empty cell instead marks
// a client with no stored secret.
const std::string kMask = kSecretMask;

using Table = std::vector<std::vector<std::string>>;

// Each test opens the main dialog itself. The driver keeps every client dialog it served across
// all the commands of one test, so shown.back() is always the latest showing.
class ClientListTest : public MainDialogTest {
protected:
    // A port that nothing uses, so that the saves ask nothing.
    void SetUp() override { StoreDword(kProductKey, "SecureSoapPort", FreePort()); }

    // Clicks go to the viewport, the widget that holds the rows, so that a point taken from
    // GetItemRect lands on its row.
    QWidget* ListRows() { return static_cast<QTreeWidget*>(Control(IDC_CLIENT_LIST))->viewport(); }
    // The point is 10 pixels in from the row's left edge and halfway down it; for example, a rect
    // with top 20 and bottom 38 gives y 29. If GetItemRect fails, the failure is reported and the
    // zeroed rect gives (10, 0).
    QPoint RowCentre(int row)
    {
        RECT rect{};
        EXPECT_TRUE(dialog->clientListView.GetItemRect(row, &rect));
        return QPoint(rect.left + 10, (rect.top + rect.bottom) / 2);
    }
    // Selects with a real click, so that Edit and Delete act on whatever the list itself reports
    // as selected.
    void SelectRow(int row) { QTest::mouseClick(ListRows(), Qt::LeftButton, {}, RowCentre(row)); }

    // Clicks the button and works the client dialogs it opens.
    void ClickWith(int button, std::deque<ClientDialogDriver::Step> steps)
    {
        // Run calls the command before it returns, so the reference capture of button still holds;
        // while the click's modal loop runs, the timer inside Run serves the dialogs.
        driver.Run(std::move(steps), [&] { Click(button); });
    }
    void DoubleClickWith(QPoint point, std::deque<ClientDialogDriver::Step> steps)
    {
        driver.Run(std::move(steps), [&] { QTest::mouseDClick(ListRows(), Qt::LeftButton, {}, point); });
    }

    // Builds a step that clears and refills the address, range and secret, then presses OK.
    // toggleEnabled clicks the check box once, flipping whatever state the showing opened with.
    static ClientDialogDriver::Step Enter(std::string address, std::string range, std::string secret,
                                          bool toggleEnabled = false)
    {
        return [=](ClientDialogView& view) {
            view.TypeAddress(address);
            view.TypeRange(range);
            view.TypeSecret(secret);
            if (toggleEnabled)
                view.ClickEnabled();
            view.ClickOk();
        };
    }
    // This step closes a showing unchanged. The tests put it after refused entries so that the
    // driver has a step ready for the dialog when it comes again.
    static ClientDialogDriver::Step Cancel()
    {
        return [](ClientDialogView& view) { view.ClickCancel(); };
    }

    // The list is walked from its start, so index must be below clients.size(); the reference
    // holds only until the list changes.
    const InfoClient& ClientAt(size_t index)
    {
        auto client = dialog->clients.begin();
        std::advance(client, index);
        return *client;
    }

    ClientDialogDriver driver;
};

TEST_F(ClientListTest, AddEditDeleteAndDoubleClickReachTheStoreAndTheServer)
{
    Open();
    ClickWith(IDC_ADD_CLIENT, {Enter("10.0.0.0", "10", "alpha secret")});
    // The true clicks Enabled once, turning it off, so this row reads "no".
    ClickWith(IDC_ADD_CLIENT, {Enter("10.0.0.5", "1", "beta", true)});
    ClickWith(IDC_ADD_CLIENT, {Enter("192.168.1.1", "3", "gamma")});
    EXPECT_EQ((ShownClientDialog{"Add Client", "0.0.0.0", "1", "", true}), driver.shown[0]);
    EXPECT_TRUE(prompts.asked.empty()) << "a client inside another's range is no duplicate";
    // Rows keep the order in which clients were added, and each secret column shows the mask,
    // never the typed text.
    EXPECT_EQ((Table{{"10.0.0.0", "10", kMask, "yes"}, {"10.0.0.5", "1", kMask, "no"}, {"192.168.1.1", "3", kMask, "yes"}}),
              Rows(IDC_CLIENT_LIST));
    EXPECT_TRUE(dialog->IsModified());
    // Kept so that a later check can show that an Edit whose secret field still holds the mask
    // leaves the stored encrypted text as it was.
    const std::string alphaText = ClientAt(0).encryptedSecret;
    EXPECT_EQ("alpha secret", Decrypted(alphaText));

    // Edit moves the client to the end; the untouched mask keeps its stored secret.
    SelectRow(0);
    // Only the range changes, while the address and mask stay as shown, so the stored secret is
    // kept.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) {
                  view.TypeRange("20");
                  view.ClickOk();
              }});
    // The Edit showing opens with the client's own values and the mask in place of the secret.
    EXPECT_EQ((ShownClientDialog{"Edit Client", "10.0.0.0", "10", kMask, true}), driver.shown.back());
    // A double-click on a row edits that client.
    DoubleClickWith(RowCentre(0), {[](ClientDialogView& view) {
                        // A typed secret replaces the mask and is encrypted anew; clicking Enabled
                        // turns this client from no back to yes.
                        view.TypeSecret("beta 2");
                        view.ClickEnabled();
                        view.ClickOk();
                    }});
    EXPECT_EQ((ShownClientDialog{"Edit Client", "10.0.0.5", "1", kMask, false}), driver.shown.back());
    EXPECT_EQ((Table{{"192.168.1.1", "3", kMask, "yes"}, {"10.0.0.0", "20", kMask, "yes"}, {"10.0.0.5", "1", kMask, "yes"}}),
              Rows(IDC_CLIENT_LIST));
    EXPECT_EQ(alphaText, ClientAt(1).encryptedSecret);

    SelectRow(0);
    Click(IDC_DELETE_CLIENT);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ((Table{{"10.0.0.0", "20", kMask, "yes"}, {"10.0.0.5", "1", kMask, "yes"}}), Rows(IDC_CLIENT_LIST));
    ASSERT_EQ(2u, dialog->clients.size());

    Click(IDC_APPLY);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(dialog->IsModified());
    EXPECT_EQ((std::vector<std::string>{"ClientInfo0", "ClientInfo1"}), StoredSubkeys(kClients));
    EXPECT_EQ(0x0A000000u, StoredDword(kClients + "\\ClientInfo0", "IPAddress"));
    EXPECT_EQ(20u, StoredDword(kClients + "\\ClientInfo0", "Range"));
    EXPECT_EQ(alphaText, StoredText(kClients + "\\ClientInfo0", "SharedSecret"));
    EXPECT_EQ(0x0A000005u, StoredDword(kClients + "\\ClientInfo1", "IPAddress"));
    EXPECT_EQ(1u, StoredDword(kClients + "\\ClientInfo1", "Enabled"));

    // The server's own loading and decryption of the saved clients.
    clientList.reloadNeeded = true;
    EXPECT_TRUE(clientList.Check(0x0A000013, "alpha secret"));
    EXPECT_FALSE(clientList.Check(0x0A000014, "alpha secret"));
    // Only the secret typed at the edit is accepted; the client's first secret no longer matches.
    EXPECT_TRUE(clientList.Check(0x0A000005, "beta 2"));
    EXPECT_FALSE(clientList.Check(0x0A000005, "beta"));
    // The gamma client was deleted before the save, so its address finds no client.
    EXPECT_FALSE(clientList.Check(0xC0A80101, "gamma"));
}

TEST_F(ClientListTest, ARefusedAddShowsTheMessageThenTheDialogAgainWithWhatWasTyped)
{
    StoreClient("ClientInfo0", 0x0A000005, 1, true, "present");
    Open();
    // One click gets three steps: each refusal brings the Add dialog back, and every showing takes
    // the next step until Cancel ends the command.
    ClickWith(IDC_ADD_CLIENT, {Enter("10.0.0.7", "4", "", true),
                               [](ClientDialogView& view) {
                                   view.TypeAddress("10.0.0.5");
                                   view.TypeSecret("s");
                                   view.ClickOk();
                               },
                               Cancel()});
    // The first entry has an empty secret, and the second has an address that is already present;
    // each refusal shows one message before the dialog comes again.
    EXPECT_EQ((std::vector<std::string>{"The client IP and shared secret must not be empty",
                                        "That IP address is already present."}),
              prompts.Texts());
    for (const MessageBoxRequest& asked : prompts.asked) {
        EXPECT_EQ("Error adding client", asked.caption);
        EXPECT_EQ(MB_OK, asked.type);
        EXPECT_EQ(dialog.get(), asked.owner);
    }
    ASSERT_EQ(3u, driver.shown.size());
    // The dialog comes again with what was typed, including the toggled Enabled box, rather than
    // with its defaults.
    EXPECT_EQ((ShownClientDialog{"Add Client", "10.0.0.7", "4", "", false}), driver.shown[1]);
    // The second showing keeps range 4 and Enabled off from the first entry, since its step typed
    // only the address and the secret.
    EXPECT_EQ((ShownClientDialog{"Add Client", "10.0.0.5", "4", "s", false}), driver.shown[2]);
    // A Cancel after refusals leaves the stored client alone and the dialog unmodified.
    EXPECT_EQ(1u, dialog->clients.size());
    EXPECT_FALSE(dialog->IsModified());

    // A blank address reads as 0.0.0.0.
    ClickWith(IDC_ADD_CLIENT, {Enter("", "2", "zero")});
    EXPECT_EQ((Table{{"10.0.0.5", "1", kMask, "yes"}, {"0.0.0.0", "2", kMask, "yes"}}), Rows(IDC_CLIENT_LIST));
    EXPECT_TRUE(dialog->IsModified());
}

// Each entry is one input the client dialog must refuse: the range and secret to type and the
// single message expected for them.
struct RefusedEntry {
    const char* range;
    std::string secret;
    const char* prompt;
};

TEST_F(ClientListTest, TheClientDialogRefusesABadRangeAndASecretTheServerCannotRead)
{
    // Ranges 0 and 256 fall outside 1 to 255, while "x" and an empty range are not integers at
    // all. With 255 the range is valid, so only the overlong secret, one byte past
    // kMaxStoredSecretBytes, is refused.
    const RefusedEntry kRefused[] = {
        {"0", "s", "Enter an integer between 1 and 255."},
        {"256", "s", "Enter an integer between 1 and 255."},
        {"x", "s", "Enter a positive integer."},
        {"", "s", "Enter a positive integer."},
        {"255", std::string(kMaxStoredSecretBytes + 1, 'x'),
         "The shared secret is too long: the server can read shared secrets of at most 207 bytes."},
    };
    Open();
    ClickWith(IDC_ADD_CLIENT, {[&](ClientDialogView& view) {
                  view.TypeAddress("10.1.1.1");
                  for (const RefusedEntry& entry : kRefused) {
                      SCOPED_TRACE(entry.range);
                      // Cleared for each entry, so that each check sees only the message that
                      // entry raised.
                      prompts.asked.clear();
                      view.TypeRange(entry.range);
                      view.TypeSecret(entry.secret);
                      view.ClickOk();
                      EXPECT_EQ(std::vector<std::string>{entry.prompt}, prompts.Texts());
                      EXPECT_TRUE(view.window->isVisible());
                  }
                  // After the overlong secret is refused, focus goes back to the secret field.
                  EXPECT_EQ(view.secret, QApplication::focusWidget());
                  // Validation messages take the dialog's title as their caption, unlike the
                  // address refusals, which are captioned "Error adding client".
                  EXPECT_EQ("Add Client", prompts.asked[0].caption);
                  // A secret of exactly kMaxStoredSecretBytes is accepted, and after the save the
                  // server must read it back whole.
                  view.TypeSecret(std::string(kMaxStoredSecretBytes, 'x'));
                  view.ClickOk();
              }});
    ASSERT_EQ(1u, dialog->clients.size());
    // The last range tried, 255, is the one kept.
    EXPECT_EQ(255u, ClientAt(0).range);
    Click(IDC_APPLY);
    clientList.reloadNeeded = true;
    EXPECT_TRUE(clientList.Check(0x0A010101, std::string(kMaxStoredSecretBytes, 'x').c_str()));
}

TEST_F(ClientListTest, EditKeepsOrReplacesTheSecretAndRefusesAnEmptyOne)
{
    StoreClient("ClientInfo0", 0x0A000001, 1, true, "old");
    Open();
    const std::string stored = ClientAt(0).encryptedSecret;
    SelectRow(0);
    // Pressing OK with the mask untouched keeps the stored encrypted secret, yet it still counts
    // as a change.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) { view.ClickOk(); }});
    EXPECT_EQ(stored, ClientAt(0).encryptedSecret);
    EXPECT_TRUE(dialog->IsModified());

    SelectRow(0);
    // An emptied secret is refused, and the dialog comes again showing the empty field; the secret
    // typed in the second showing replaces the old one.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) {
                                    view.TypeSecret("");
                                    view.ClickOk();
                                },
                                [](ClientDialogView& view) {
                                    view.TypeSecret("new");
                                    view.ClickOk();
                                }});
    EXPECT_EQ(std::vector<std::string>{"The client IP and shared secret must not be empty"}, prompts.Texts());
    EXPECT_EQ("Edit Client", prompts.asked[0].caption);
    EXPECT_EQ("", driver.shown.back().secret);
    EXPECT_EQ("new", Decrypted(ClientAt(0).encryptedSecret));
    // The client keeps the mask for display, while the newly encrypted text is held apart from it.
    EXPECT_EQ(kMask, ClientAt(0).maskedSecret);

    SelectRow(0);
    // Cancel discards the typed address.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) {
                  view.TypeAddress("10.9.9.9");
                  view.ClickCancel();
              }});
    EXPECT_EQ((Table{{"10.0.0.1", "1", kMask, "yes"}}), Rows(IDC_CLIENT_LIST));

    // A stored client without a secret must get one.
    StoreText(kClients + "\\ClientInfo0", "SharedSecret", "");
    // Answers with OK the one question the reload asks.
    prompts.answers = {IDOK};
    Menu(ID_FILE_RELOAD);
    // A stored client without a secret shows an empty secret column instead of the mask.
    EXPECT_EQ((Table{{"10.0.0.1", "1", "", "yes"}}), Rows(IDC_CLIENT_LIST));
    prompts.asked.clear();
    // The Edit showing has an empty secret, so OK is refused and the dialog comes again for
    // Cancel.
    DoubleClickWith(RowCentre(0), {[](ClientDialogView& view) { view.ClickOk(); }, Cancel()});
    EXPECT_EQ(std::vector<std::string>{"The client IP and shared secret must not be empty"}, prompts.Texts());
    EXPECT_EQ("", ClientAt(0).encryptedSecret);
}

TEST_F(ClientListTest, EditRefusesAnAddressAnotherClientHasSoDeleteRemovesTheClientOfItsRow)
{
    StoreClient("ClientInfo0", 0x7F000001, 1, true, "one");
    StoreClient("ClientInfo1", 0x7F000002, 2, true, "two");
    Open();
    SelectRow(1);
    // Typing the first client's address into the second client's Edit clashes with another client.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) {
                                    view.TypeAddress("127.0.0.1");
                                    view.ClickOk();
                                },
                                Cancel()});
    EXPECT_EQ(std::vector<std::string>{"That IP address is already present."}, prompts.Texts());
    EXPECT_EQ("Edit Client", prompts.asked[0].caption);
    EXPECT_EQ(MB_OK, prompts.asked[0].type);
    ASSERT_EQ(2u, driver.shown.size());
    // The second showing holds the typed address together with the second client's range and mask.
    EXPECT_EQ((ShownClientDialog{"Edit Client", "127.0.0.1", "2", kMask, true}), driver.shown[1]);
    // The edit was refused and then cancelled, so neither client changed.
    EXPECT_EQ((Table{{"127.0.0.1", "1", kMask, "yes"}, {"127.0.0.2", "2", kMask, "yes"}}), Rows(IDC_CLIENT_LIST));
    EXPECT_FALSE(dialog->IsModified());

    // Its own address is no other client's.
    SelectRow(1);
    // A client's own address counts as no clash, so no message is added to the earlier one.
    ClickWith(IDC_EDIT_CLIENT, {[](ClientDialogView& view) {
                  view.TypeRange("3");
                  view.ClickOk();
              }});
    EXPECT_EQ(1u, prompts.asked.size());

    SelectRow(1);
    Click(IDC_DELETE_CLIENT);
    Click(IDC_APPLY);
    EXPECT_EQ(std::vector<std::string>{"ClientInfo0"}, StoredSubkeys(kClients));
    EXPECT_EQ(0x7F000001u, StoredDword(kClients + "\\ClientInfo0", "IPAddress"));
    // value_or("") hands Decrypted an empty text when the value is missing, so the check fails
    // instead of throwing.
    EXPECT_EQ("one", Decrypted(StoredText(kClients + "\\ClientInfo0", "SharedSecret").value_or("")));
}

TEST_F(ClientListTest, EditAndDeleteTakeTheFirstClientOfTheRowsAddress)
{
    StoreClient("ClientInfo0", 0x0A000009, 1, true, "first");
    // Both clients share 0x0A000009, so a lookup by address from either row reaches the first one
    // stored.
    StoreClient("ClientInfo1", 0x0A000009, 2, true, "second");
    Open();
    SelectRow(1);
    ClickWith(IDC_EDIT_CLIENT, {Cancel()});
    // Selecting row 1 still opens the first client, whose range is 1.
    EXPECT_EQ("1", driver.shown.back().range);

    SelectRow(1);
    Click(IDC_DELETE_CLIENT);
    EXPECT_EQ((Table{{"10.0.0.9", "1", kMask, "yes"}}), Rows(IDC_CLIENT_LIST));
    ASSERT_EQ(1u, dialog->clients.size());
    // Deleting row 1 removed the first client, leaving "second" with range 2, which the save then
    // writes as ClientInfo0.
    EXPECT_EQ(2u, ClientAt(0).range);
    Click(IDC_APPLY);
    EXPECT_EQ("second", Decrypted(StoredText(kClients + "\\ClientInfo0", "SharedSecret").value_or("")));
}

TEST_F(ClientListTest, EditAndDeleteSayWhenThereIsNothingToWorkOn)
{
    Open();
    // With no clients at all, Edit and Delete each say there is nothing to work on.
    Click(IDC_EDIT_CLIENT);
    Click(IDC_DELETE_CLIENT);
    StoreClient("ClientInfo0", 0x0A000001, 1, true, "s");
    // After the reload there is one client but no selected row, so both commands say that nothing
    // is selected.
    Menu(ID_FILE_RELOAD);
    Click(IDC_EDIT_CLIENT);
    Click(IDC_DELETE_CLIENT);
    EXPECT_EQ((std::vector<std::string>{"Nothing to edit", "Nothing to delete", "Nothing selected", "Nothing selected"}),
              prompts.Texts());
    const std::vector<std::string> kCaptions{"Edit Client", "Delete Client", "Edit Client", "Delete Client"};
    for (size_t i = 0; i < prompts.asked.size(); ++i) {
        EXPECT_EQ(kCaptions[i], prompts.asked[i].caption);
        EXPECT_EQ(MB_OK, prompts.asked[i].type);
    }
    EXPECT_EQ(1u, dialog->clients.size());
    EXPECT_FALSE(dialog->IsModified());
}

TEST_F(ClientListTest, ADoubleClickBelowTheRowsAdds)
{
    StoreClient("ClientInfo0", 0x0A000001, 1, true, "s");
    Open();
    RECT last{};
    ASSERT_TRUE(dialog->clientListView.GetItemRect(0, &last));
    // A point 5 pixels below the last row hits no item, so the double-click opens Add instead of
    // Edit.
    DoubleClickWith(QPoint(last.left + 10, last.bottom + 5), {Enter("10.0.0.2", "1", "t")});
    EXPECT_EQ("Add Client", driver.shown.back().title);
    EXPECT_EQ(2u, dialog->clients.size());
}

TEST(ClientLookup, FindsTheFirstClientOfAStartAddress)
{
    InfoClient a;
    a.ipAddress = 0x0A000000;
    a.range = 10;
    InfoClient b = a;
    b.range = 20;
    std::list<InfoClient> clients{a, b};
    InfoClient found;
    found.range = 99;
    EXPECT_FALSE(FindClient("10.0.0.5", clients, found, true));
    EXPECT_EQ(99u, found.range);
    EXPECT_TRUE(FindClient("10.0.0.0", clients, found, true));
    EXPECT_EQ(10u, found.range);
    // With the last argument true, the found client is taken out of the list, leaving only b.
    ASSERT_EQ(1u, clients.size());
    EXPECT_EQ(20u, clients.front().range);
    // The high byte comes first, so 0xFF, 0x00, 0x0A and 0x01 read as 255.0.10.1.
    EXPECT_EQ("255.0.10.1", DottedAddress(0xFF000A01));
}

}  // namespace
