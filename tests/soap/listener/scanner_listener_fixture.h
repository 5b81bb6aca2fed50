// The listener on the PEM key file, with the scanner plug-in (kScannerMode) as the only IMV.
#pragma once

#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/handshake_payloads.h"

class ScannerListenerFixture : public ListenerFixture {
protected:
    void SetUp() override
    {
        imvs.Install("scanner", kScannerMode);
        ListenerFixture::SetUp();
        ConfigurePem(port);
        ASSERT_TRUE(StartAndAwaitBind(port));
    }
};
