// Once per process: the runtime's TLS initialisation and the OpenSSL providers, "legacy" beside
// "default", so that PKCS#12 files protected with RC2-40 or other old schemes still load.
#pragma once

void InitTlsLibrary();
