// The IMV Information dialog: the registered IMVs, their descriptions and whether the server
// loaded them; and the About box. Both as opened from the main dialog's menu.
#include "configurator/about_dlg.h"
#include "configurator/imv_info.h"
#include "tests/configurator/main_dialog_fixture.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// The project's version in four parts: "1.0" is build number "1.0.0.0".
std::string ExpectedBuildNumber()
{
    std::string number = VMD_PROJECT_VERSION;
    while (std::count(number.begin(), number.end(), '.') < 3)
        number += ".0";
    return number;
}

const std::string kImvs = "Software\\Trusted Computing Group\\TNC\\IMVs";
const std::string kLoaded = std::string(kProductKey) + "\\LoadedIMVs";

// Each IMV key gets a Path. The Description is written only when one is given, and type lets a
// test store it as REG_EXPAND_SZ. A failed ASSERT returns from here early.
void RegisterImv(const std::string& name, const char* description, DWORD type = REG_SZ)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, (kImvs + "\\" + name).c_str(), key));
    SetTestString(key, "Path", "/usr/lib/imv.so");
    if (description != nullptr)
        SetTestString(key, "Description", description, type);
}

// The loaded mark is a volatile key, named like the IMV, under the product's LoadedIMVs key.
void MarkLoaded(const std::string& name)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              CreateTestKey(HKEY_LOCAL_MACHINE, (kLoaded + "\\" + name).c_str(), key, REG_OPTION_VOLATILE));
}

class ImvInfoTest : public MainDialogTest {
protected:
    // Opens the dialog from the menu command, hands it to inspect while it runs modally, then
    // closes it with the key.
    void RunModal(int command, const std::function<void(QWidget*)>& inspect, Qt::Key closeKey = Qt::Key_Return)
    {
        bool inspected = false;
        // A zero-delay timer fires inside the modal loop that Menu starts, so the inspection sees
        // the dialog while it runs; a failed ASSERT leaves only this lambda.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(nullptr, modal);
            ASSERT_NE(dialog->GetDialogWindow(), modal);
            inspect(modal);
            inspected = true;
            QTest::keyClick(modal, closeKey);
        });
        Menu(command);
        // If this is false, the timer never ran while a modal dialog was open.
        EXPECT_TRUE(inspected);
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    }

    std::vector<std::vector<std::string>> ImvRows(QWidget* modal)
    {
        auto* tree = modal->findChild<QTreeWidget*>();
        std::vector<std::vector<std::string>> rows;
        // A dialog without a tree gives no rows.
        for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i)
            rows.push_back({tree->topLevelItem(i)->text(0).toStdString(), tree->topLevelItem(i)->text(1).toStdString(),
                            tree->topLevelItem(i)->text(2).toStdString()});
        return rows;
    }
};

TEST_F(ImvInfoTest, ListsTheRegisteredImvsInReverseOrderWithWhetherTheServerLoadedThem)
{
    RegisterImv("Alpha IMV", "first");
    RegisterImv("Beta IMV", nullptr);
    RegisterImv("gamma imv", std::string(300, 'd').c_str());
    RegisterImv("Delta IMV", "%DELTA%/delta", REG_EXPAND_SZ);
    MarkLoaded("Alpha IMV");
    MarkLoaded("Gamma IMV");      // differs in case only
    MarkLoaded("Unregistered");  // loaded, registration removed
    Open();
    RunModal(ID_VIEW_IMVS, [&](QWidget* modal) {
        EXPECT_EQ("IMV Information", modal->windowTitle().toStdString());
        // The expected order is the reverse of a case-sensitive sort, with capitals before lower
        // case, not the order of registration. The 300-character description shows empty, the
        // REG_EXPAND_SZ one shows unexpanded, and "Gamma IMV" does not mark "gamma imv" as loaded.
        const std::vector<std::vector<std::string>> rows{
            {"gamma imv", "", "no"}, {"Delta IMV", "%DELTA%/delta", "no"}, {"Beta IMV", "", "no"},
            {"Alpha IMV", "first", "yes"}};
        EXPECT_EQ(rows, ImvRows(modal));
        auto* tree = modal->findChild<QTreeWidget*>();
        EXPECT_EQ("IMV Name", tree->headerItem()->text(0).toStdString());
        EXPECT_EQ("Description", tree->headerItem()->text(1).toStdString());
        EXPECT_EQ("Loaded", tree->headerItem()->text(2).toStdString());
        EXPECT_EQ(210, tree->columnWidth(0));
        EXPECT_EQ(50, tree->columnWidth(2));
        // Only the horizontal part of the alignment is compared, and the Loaded column is centred.
        EXPECT_EQ(Qt::AlignHCenter, tree->topLevelItem(0)->textAlignment(2) & Qt::AlignHorizontal_Mask);
    });
}

TEST_F(ImvInfoTest, WithoutLoadedImvsEveryRowShowsAQuestionMark)
{
    RegisterImv("Alpha IMV", "first");
    RegisterImv("Beta IMV", "second");
    Open();
    RunModal(ID_VIEW_IMVS, [&](QWidget* modal) {
        // With no LoadedIMVs key the loaded state is unknown and is shown as "?"; Escape closes
        // the dialog here.
        const std::vector<std::vector<std::string>> rows{{"Beta IMV", "second", "?"}, {"Alpha IMV", "first", "?"}};
        EXPECT_EQ(rows, ImvRows(modal));
    }, Qt::Key_Escape);
}

TEST_F(ImvInfoTest, WithoutTheRegistrationKeyTheListIsEmpty)
{
    MarkLoaded("Alpha IMV");
    Open();
    // Without the IMVs key the list is empty, even though one IMV is marked loaded.
    RunModal(ID_VIEW_IMVS, [&](QWidget* modal) { EXPECT_TRUE(ImvRows(modal).empty()); });
}

TEST(IsImvLoaded, ComparesWholeNamesWithCase)
{
    const std::list<std::string> loaded{"Alpha", "Beta IMV"};
    EXPECT_TRUE(IsImvLoaded("Beta IMV", loaded));
    EXPECT_FALSE(IsImvLoaded("beta imv", loaded));
    EXPECT_FALSE(IsImvLoaded("Alph", loaded));
    // Against an empty list, no name counts as loaded.
    EXPECT_FALSE(IsImvLoaded("Alpha", {}));
}

TEST_F(ImvInfoTest, TheAboutBoxShowsTheTitleAndTheBuildVersion)
{
    Open();
    RunModal(ID_HELP_ABOUT, [&](QWidget* modal) {
        EXPECT_EQ("About Corvane Verimond ServerConfigurator", modal->windowTitle().toStdString());
        std::vector<std::string> texts;
        // Labels without text, such as the icon, are left out of the comparison.
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts.push_back(label->text().toStdString());
        EXPECT_EQ((std::vector<std::string>{"Corvane Verimond Server Configurator",
                                            "Build Version: " + ExpectedBuildNumber()}),
                  texts);
        const QList<QLabel*> labels = modal->findChildren<QLabel*>();
        ASSERT_FALSE(labels.empty());
        // The first label must carry a pixmap.
        EXPECT_FALSE(labels[0]->pixmap().isNull()) << "icon 128";
    });
    // BuildNumber gives the same padded version that the About box shows.
    EXPECT_EQ(ExpectedBuildNumber(), BuildNumber());
}

}  // namespace
