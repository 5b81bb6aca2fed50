// The listen-port check against the real server: the port on which it listens is saved without a
// question while the platform functions are there, and asks when they are not.
#include "configurator/mlvy_vmd_ui_dlg.h"
#include "configurator/resource.h"
#include "configurator/vmd_config_resources.h"
#include "tests/configurator/running_server.h"
#include "tests/configurator/show_main_dialog.h"
#include "tests/platform/ui/prompt_recorder.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>


namespace {

TEST(ListenPortCheckWithServer, ThePortOfTheRunningServerIsSavedWithoutAQuestion)
{
    RunningServer server;
    ASSERT_TRUE(server.listening);
    const uint16_t port = server.port;

    AfxSetResourceHandle(&VmdConfigResources());
    PromptRecorder prompts;
    CMlvyVmdUIDlg dialog;
    ASSERT_TRUE(ShowMainDialog(dialog));
    ASSERT_TRUE(dialog.haveProcessApis);
    EXPECT_EQ(std::to_string(port), dialog.GetDlgItem(IDC_PORT)->GetWindowText());
    QWidget* logLevel = dialog.GetDlgItem(IDC_LOG_LEVEL)->GetWidget();
    QWidget* apply = dialog.GetDlgItem(IDC_APPLY)->GetWidget();

    logLevel->setFocus();
    QTest::keyClick(logLevel, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(logLevel, "5");
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(prompts.asked.empty()) << prompts.Texts()[0];
    EXPECT_FALSE(dialog.IsModified());

    // Without the platform functions the owner is unknown; No refuses the save.
    dialog.haveProcessApis = false;
    prompts.answers = {IDNO};
    QTest::keyClick(logLevel, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(logLevel, "6");
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{"The chosen port is in use and it cannot be determined who is using it (It may "
                                       "be the Verimond server). Configure to use that port?"},
              prompts.Texts());
    EXPECT_TRUE(dialog.IsModified());

    dialog.DestroyWindow();
    AfxSetResourceHandle(nullptr);
}

}  // namespace
