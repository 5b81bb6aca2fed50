// The application object runs the main dialog modally and ends the program when it closes.
#include "configurator/mlvy_vmd_ui_app.h"
#include "tests/configurator/main_dialog_fixture.h"

#include <QTimer>

namespace {

TEST_F(MainDialogTest, InitInstanceRunsTheMainDialogAndReturnsFalse)
{
    ASSERT_EQ(&theApp, AfxGetApp());
    theApp.m_hInstance = &VmdConfigResources();
    std::string title;
    QTimer::singleShot(0, [&title] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(nullptr, modal);
        title = modal->windowTitle().toStdString();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(FALSE, theApp.InitInstance());
    EXPECT_EQ("Corvane Verimond Server Configurator", title);
    // Without a product key the dialog is modified from the start: closing asks first.
    EXPECT_EQ(std::vector<std::string>{"Exit without saving changes?"}, prompts.Texts());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
}

}  // namespace
