#include "platform/ui/win_app.h"

#include "platform/ui/resource_module.h"

#include <QApplication>

#include <cerrno>
#include <vector>

namespace {

CWinApp* application = nullptr;
std::vector<std::string> arguments;

}  // namespace

void CCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL)
{
    if (!flag && m_strFileName.empty())
        m_strFileName = param;
}

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName != nullptr ? appName : "")
{
    application = this;
}

CWinApp::~CWinApp()
{
    if (application == this)
        application = nullptr;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool flag = !argument.empty() && (argument[0] == '-' || argument[0] == '/');
        info.ParseParam(flag ? argument.c_str() + 1 : argument.c_str(), flag ? TRUE : FALSE,
                        i + 1 == arguments.size() ? TRUE : FALSE);
    }
}

CWinApp* AfxGetApp()
{
    return application;
}

HINSTANCE AfxGetInstanceHandle()
{
    return application != nullptr ? application->m_hInstance : nullptr;
}

std::string AfxGetAppName()
{
    if (application != nullptr && !application->m_pszAppName.empty())
        return application->m_pszAppName;
    return program_invocation_short_name;
}

int AfxWinMain(int argc, char** argv, HINSTANCE resources)
{
    QApplication qtApplication(argc, argv);
    arguments.assign(argv, argv + argc);
    AfxSetResourceHandle(resources);
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    app->m_hInstance = resources;
    if (!app->InitInstance())
        return app->ExitInstance();
    const int code = QApplication::exec();
    app->ExitInstance();
    return code;
}
