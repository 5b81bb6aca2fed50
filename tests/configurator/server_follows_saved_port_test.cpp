// A running server follows a port change saved by the main dialog: it listens on the new port and
// its log says so.
#include "configurator/mlvy_vmd_ui_dlg.h"
#include "configurator/resource.h"
#include "configurator/vmd_config_resources.h"
#include "tests/configurator/running_server.h"
#include "tests/configurator/show_main_dialog.h"
#include "tests/platform/ui/prompt_recorder.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The server starts on its first port, and the dialog loads that port. A second free port is typed
// in and applied. The test then waits until the server accepts on the second port, logs a bind on
// it, and stops accepting on the first.
TEST(ServerFollowsSavedPort, TheRunningServerListensOnThePortTheDialogSaved)
{
    RunningServer server;
    ASSERT_TRUE(server.listening);
    const uint16_t first = server.port;
    ServerSetup& setup = server.setup;

    AfxSetResourceHandle(&VmdConfigResources());
    PromptRecorder prompts;
    CMlvyVmdUIDlg dialog;
    ASSERT_TRUE(ShowMainDialog(dialog));
    EXPECT_EQ(std::to_string(first), dialog.GetDlgItem(IDC_PORT)->GetWindowText());

    const uint16_t second = FreePort();
    QWidget* portEdit = dialog.GetDlgItem(IDC_PORT)->GetWidget();
    portEdit->setFocus();
    // Ctrl+A selects the old port so that the typed digits replace it.
    QTest::keyClick(portEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(portEdit, QString::number(second));
    QTest::mouseClick(dialog.GetDlgItem(IDC_APPLY)->GetWidget(), Qt::LeftButton);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(dialog.IsModified());

    EXPECT_TRUE(Eventually([&] { return PortAccepts(second); })) << ReadFile(setup.folder / "vmd.log");
    // The newline after the number keeps a longer port that merely begins with the same digits
    // from matching.
    const std::regex bound("Bind successful: socket=[0-9]+ port=" + std::to_string(second) + "\n");
    EXPECT_TRUE(Eventually([&] { return std::regex_search(ReadFile(setup.folder / "vmd.log"), bound); }))
        << ReadFile(setup.folder / "vmd.log");
    EXPECT_TRUE(Eventually([&] { return !PortAccepts(first); }));

    dialog.DestroyWindow();
    // Sets the resource handle back to null once the dialog is destroyed, so the handle set for
    // this dialog does not outlive it.
    AfxSetResourceHandle(nullptr);
}

}  // namespace
