// CMlvyVmdUIApp: the configurator's application object, which runs the main dialog; and its
// command-line record, whose contents nothing uses.
#pragma once

#include "platform/ui/ui.h"

class MyCmdLine : public CCommandLineInfo {};

class CMlvyVmdUIApp : public CWinApp {
public:
    // Runs the main dialog; returns FALSE so that the program ends when the dialog has closed.
    BOOL InitInstance() override;
};

extern CMlvyVmdUIApp theApp;
