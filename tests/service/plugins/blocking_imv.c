/* An IMV whose first TNC_IMV_Initialize after loading waits until the test releases it, so that
 * the test can act while the engine start or reload that loaded it is still under way. A test in
 * the same process releases it through the two control functions of the loaded object (dlopen
 * RTLD_NOLOAD); one in another process by creating the file that BLOCKING_IMV_GATE names. */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "engine/tnc_ifimv.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int held = 1;
static int entered = 0;
static int released = 0;

static struct timespec After(int seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    return deadline;
}

/* 1 once the held TNC_IMV_Initialize has begun, 0 when that did not happen within the time. */
TNC_IMV_API int blocking_imv_await_entered(int seconds)
{
    const struct timespec deadline = After(seconds);
    pthread_mutex_lock(&lock);
    int wait = 0;
    while (!entered && wait != ETIMEDOUT)
        wait = pthread_cond_timedwait(&changed, &lock, &deadline);
    const int result = entered;
    pthread_mutex_unlock(&lock);
    return result;
}

TNC_IMV_API void blocking_imv_release(void)
{
    pthread_mutex_lock(&lock);
    released = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Both waits are bounded, so that a failing test cannot hang the server. */
static void AwaitGateFile(const char *gate)
{
    for (int pass = 0; pass < 6000 && access(gate, F_OK) != 0; ++pass)
        usleep(10000);
}

static void AwaitRelease(void)
{
    const struct timespec deadline = After(60);
    pthread_mutex_lock(&lock);
    int wait = 0;
    while (!released && wait != ETIMEDOUT)
        wait = pthread_cond_timedwait(&changed, &lock, &deadline);
    pthread_mutex_unlock(&lock);
}

TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version *pOutActualVersion)
{
    (void)imvID;
    (void)minVersion;
    (void)maxVersion;
    pthread_mutex_lock(&lock);
    const int first = held;
    held = 0;
    entered = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    if (first) {
        const char *gate = getenv("BLOCKING_IMV_GATE");
        if (gate != NULL)
            AwaitGateFile(gate);
        else
            AwaitRelease();
    }
    *pOutActualVersion = TNC_IFIMV_VERSION_1;
    return TNC_RESULT_SUCCESS;
}

TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction)
{
    (void)imvID;
    (void)bindFunction;
    return TNC_RESULT_SUCCESS;
}
