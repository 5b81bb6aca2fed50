// COxaImv: one loaded IMV DLL, its IF-IMV entry points and its description.
#pragma once

#include "engine/imv_info.h"
#include "engine/tnc_ifimv.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_ref_count.h"
#include "platform/module.h"

class COxaImv : public qlfRefCount {
public:
    COxaImv() = default;

    // Resolves the DLL named by sImvPath (trailing white space removed) and its entry points:
    // 0, TNC_RESULT_INVALID_PARAMETER when it cannot be loaded, TNC_RESULT_FATAL when a required
    // entry point is missing. (IMV loader)
    uint32_t Load();

    // The entry points, each taking the IMV ID first; the optional ones are null when the DLL
    // does not export them. Fixed once the IMV is in the engine's table.
    TNC_IMV_InitializePointer pfnInitialize = nullptr;
    TNC_IMV_NotifyConnectionChangePointer pfnNotifyConnectionChange = nullptr;
    TNC_IMV_ReceiveMessagePointer pfnReceiveMessage = nullptr;
    TNC_IMV_SolicitRecommendationPointer pfnSolicitRecommendation = nullptr;
    TNC_IMV_BatchEndingPointer pfnBatchEnding = nullptr;
    TNC_IMV_TerminatePointer pfnTerminate = nullptr;
    TNC_IMV_ProvideBindFunctionPointer pfnProvideBindFunction = nullptr;

    CImvInfo info;  // nImvID and the three texts are fixed once in the table; the rest under lock
    qlfCriticalSection lock;
    HMODULE module = nullptr;  // the loaded DLL; null when not loaded

    // Frees the DLL and deletes the IMV's LoadedIMVs record; only the destructor calls it.
    // (IMV loader)
    void Unload();

protected:
    // Terminates an IMV that is still initialised.
    ~COxaImv() override;
};
