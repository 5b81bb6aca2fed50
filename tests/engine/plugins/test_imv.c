/* A configurable IMV for the engine tests, built as several shared objects.
 *
 * Its name is its file name up to the first '.'; the environment variable TEST_IMV_MODE_<name>
 * chooses what it does (read at load and at every TNC_IMV_Initialize), as blank-separated words:
 *   types=T1/T2/...    message types (hex) reported from TNC_IMV_ProvideBindFunction
 *   answer=delivery    answers each message, from TNC_IMV_ReceiveMessage, with "ack:" + body
 *   answer=batch       sends "batch" (first reported type) from TNC_IMV_BatchEnding
 *   solicit-send       tries to send a message from TNC_IMV_SolicitRecommendation
 *   recommend=R/E      TNC_TNCS_ProvideRecommendation from TNC_IMV_SolicitRecommendation
 *   policy=R/E         per policy ID: a policy recommendation and the reason "policy <id>"
 *   log                logs "received <n> bytes" with the message as data, per message
 *   thread             makes every callback from a second thread (joined before returning);
 *                      TNC_IMV_Terminate then reports its types once more that way
 *   fatal=<entry>      that entry point (name without "TNC_IMV_") returns TNC_RESULT_FATAL
 *   initialize=N, bind=N   results of TNC_IMV_Initialize and TNC_IMV_ProvideBindFunction
 *   sender             a thread of its own sends "own" to the connection last told HANDSHAKE,
 *                      over and over until TNC_IMV_Terminate; TestImv_AcceptedSends counts the
 *                      sends that were accepted
 *   bulk=S/N           from TNC_IMV_SolicitRecommendation, N policy messages of S value bytes
 *                      (SetPolicyAttribute 10) on policy ID 0
 *   crash[=N]          logs "about to crash" (severity 3, with N bytes of data when given) from
 *                      TNC_IMV_ReceiveMessage, then writes to a read-only page
 *   block              TNC_IMV_ReceiveMessage waits (60 s at most) until the file that
 *                      TEST_IMV_GATE names exists, recording "<name> Waits <connection>" first
 *                      when it does not exist yet
 *   log-twice          TNC_IMV_ReceiveMessage logs "first" (severity 3), then a thread of its own
 *                      logs "second" (joined before returning)
 *   chatter            from TNC_IMV_ProvideBindFunction to TNC_IMV_Terminate a thread of its own logs
 *                      "chatter <n>" with 300 bytes of data about no connection, over and over,
 *                      severity 1 for even n and 3 for odd n
 * Every call is appended as one line "<name> <entry> <arguments>" to the file named by
 * TEST_IMV_RECORD, and so is the result of every callback ("<name> -><function> <result>").
 * Its static-destructor hook records "<name> Statics" when it is unloaded or the process exits.
 * A test may set a hook (TestImv_SetHook, found with dlsym on the loaded copy) that is called
 * with every line once it is recorded, on the thread that records it, before the call goes on.
 *
 * Build variants leave out entry points: TEST_IMV_NO_INITIALIZE, TEST_IMV_NO_BIND and
 * TEST_IMV_NO_OPTIONAL (only the two required ones). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/tnc_ifimv.h"

#define MAX_TYPES 8

struct Mode {
    TNC_MessageType types[MAX_TYPES];
    TNC_UInt32 typeCount;
    int answerInDelivery;
    int answerInBatch;
    int solicitSend;
    int recommend;
    TNC_UInt32 recommendation, evaluation;
    int policy;
    TNC_UInt32 policyRecommendation, policyEvaluation;
    int log;
    int thread;
    char fatal[32];
    TNC_Result initializeResult;
    TNC_Result bindResult;
    int sender;
    TNC_UInt32 bulkSize, bulkCount;
    int crash;
    TNC_UInt32 crashDataLength;
    int block;
    int logTwice;
    int chatter;
};

static char imvName[128];
static struct Mode mode;

static TNC_TNCS_ReportMessageTypesPointer reportMessageTypes;
static TNC_TNCS_SendMessagePointer sendMessage;
static TNC_TNCS_ProvideRecommendationPointer provideRecommendation;
static TNC_7351_TNCS_GetAttributePointer getAttribute;
static TNC_7351_TNCS_SetPolicyAttributePointer setPolicyAttribute;
static TNC_7351_TNCS_ProvidePolicyRecommendationPointer providePolicyRecommendation;
static TNC_7351_TNCS_LogMessagePointer logMessage;

#define TEST_IMV_HOOK __attribute__((visibility("default")))

typedef void (*RecordHook)(const char* line);
static _Atomic(RecordHook) recordHook;

TEST_IMV_HOOK void TestImv_SetHook(RecordHook hook)
{
    atomic_store(&recordHook, hook);
}

static void Record(const char* format, ...)
{
    char line[512];
    int length = snprintf(line, sizeof line, "%s ", imvName);
    va_list arguments;
    va_start(arguments, format);
    length += vsnprintf(line + length, sizeof line - (size_t)length, format, arguments);
    va_end(arguments);
    if (length >= (int)sizeof line - 1)
        length = (int)sizeof line - 2;
    line[length] = '\0';
    const char* path = getenv("TEST_IMV_RECORD");
    int file = path != NULL && *path != '\0' ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (file >= 0) {
        line[length] = '\n';
        /* One write per line: O_APPEND keeps the lines of several IMVs whole. */
        if (write(file, line, (size_t)length + 1) < 0)
            perror("test IMV record");
        close(file);
        line[length] = '\0';
    }
    RecordHook hook = atomic_load(&recordHook);
    if (hook != NULL)
        hook(line);
}

static void NameSelf(void)
{
    Dl_info self;
    const char* file = "unnamed";
    if (dladdr((void*)&NameSelf, &self) != 0 && self.dli_fname != NULL)
        file = self.dli_fname;
    const char* base = strrchr(file, '/');
    base = base != NULL ? base + 1 : file;
    size_t length = strcspn(base, ".");
    if (length >= sizeof imvName)
        length = sizeof imvName - 1;
    memcpy(imvName, base, length);
    imvName[length] = '\0';
}

/* What a C++ compiler emits for a static object's destructor: an exit hook bound to this object,
 * run at exit or when the object is unloaded, whichever comes first. */
extern void* __dso_handle;
int __cxa_atexit(void (*hook)(void*), void* argument, void* dso);

static void RecordStatics(void* unused)
{
    (void)unused;
    Record("Statics");
}

static void ReadPair(const char* text, TNC_UInt32* first, TNC_UInt32* second)
{
    char* end = NULL;
    *first = strtoul(text, &end, 10);
    *second = *end == '/' ? strtoul(end + 1, NULL, 10) : 0;
}

static void ReadMode(void)
{
    memset(&mode, 0, sizeof mode);
    char variable[160];
    snprintf(variable, sizeof variable, "TEST_IMV_MODE_%s", imvName);
    const char* value = getenv(variable);
    char words[512];
    snprintf(words, sizeof words, "%s", value != NULL ? value : "");
    char* rest = NULL;
    for (char* word = strtok_r(words, " ", &rest); word != NULL; word = strtok_r(NULL, " ", &rest)) {
        if (strncmp(word, "types=", 6) == 0) {
            for (char* type = word + 6; *type != '\0' && mode.typeCount < MAX_TYPES;) {
                char* end = NULL;
                mode.types[mode.typeCount++] = strtoul(type, &end, 16);
                type = *end == '/' ? end + 1 : end;
                if (end == type)
                    break;
            }
        } else if (strcmp(word, "answer=delivery") == 0) {
            mode.answerInDelivery = 1;
        } else if (strcmp(word, "answer=batch") == 0) {
            mode.answerInBatch = 1;
        } else if (strcmp(word, "solicit-send") == 0) {
            mode.solicitSend = 1;
        } else if (strncmp(word, "recommend=", 10) == 0) {
            mode.recommend = 1;
            ReadPair(word + 10, &mode.recommendation, &mode.evaluation);
        } else if (strncmp(word, "policy=", 7) == 0) {
            mode.policy = 1;
            ReadPair(word + 7, &mode.policyRecommendation, &mode.policyEvaluation);
        } else if (strcmp(word, "log") == 0) {
            mode.log = 1;
        } else if (strcmp(word, "thread") == 0) {
            mode.thread = 1;
        } else if (strncmp(word, "fatal=", 6) == 0) {
            snprintf(mode.fatal, sizeof mode.fatal, "%s", word + 6);
        } else if (strncmp(word, "initialize=", 11) == 0) {
            mode.initializeResult = strtoul(word + 11, NULL, 10);
        } else if (strncmp(word, "bind=", 5) == 0) {
            mode.bindResult = strtoul(word + 5, NULL, 10);
        } else if (strcmp(word, "sender") == 0) {
            mode.sender = 1;
        } else if (strncmp(word, "bulk=", 5) == 0) {
            ReadPair(word + 5, &mode.bulkSize, &mode.bulkCount);
        } else if (strcmp(word, "crash") == 0 || strncmp(word, "crash=", 6) == 0) {
            mode.crash = 1;
            mode.crashDataLength = word[5] == '=' ? strtoul(word + 6, NULL, 10) : 0;
        } else if (strcmp(word, "block") == 0) {
            mode.block = 1;
        } else if (strcmp(word, "log-twice") == 0) {
            mode.logTwice = 1;
        } else if (strcmp(word, "chatter") == 0) {
            mode.chatter = 1;
        }
    }
}

__attribute__((constructor)) static void OnLoad(void)
{
    NameSelf();
    ReadMode();
    __cxa_atexit(RecordStatics, NULL, &__dso_handle);
}

/* One callback into the server, made on this thread or, in thread mode, on a new one. */
struct Callback {
    void (*run)(struct Callback*);
    TNC_IMVID imvId;
    TNC_ConnectionID connectionId;
    TNC_MessageType type;
    const unsigned char* body;
    TNC_UInt32 length;
};

static void* RunCallback(void* callback)
{
    ((struct Callback*)callback)->run((struct Callback*)callback);
    return NULL;
}

static void Call(struct Callback* callback)
{
    pthread_t thread;
    if (mode.thread && pthread_create(&thread, NULL, RunCallback, callback) == 0) {
        pthread_join(thread, NULL);
        return;
    }
    RunCallback(callback);
}

static void ReportTypes(struct Callback* c)
{
    Record("->ReportMessageTypes %lu", reportMessageTypes(c->imvId, mode.types, mode.typeCount));
}

#ifndef TEST_IMV_NO_INITIALIZE
TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version* pOutActualVersion)
{
    ReadMode();
    Record("Initialize %lu %lu %lu", imvID, minVersion, maxVersion);
    if (pOutActualVersion != NULL)
        *pOutActualVersion = TNC_IFIMV_VERSION_1;
    return mode.initializeResult;
}
#endif

/* The thread of "chatter" mode. */
static atomic_int chatterStop;
static pthread_t chatterThread;
static int chatterRunning;
static TNC_IMVID chatterImvId;

static void* Chatter(void* unused)
{
    (void)unused;
    unsigned char data[300];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = (unsigned char)i;
    for (unsigned long n = 0; !atomic_load(&chatterStop); ++n) {
        char text[32];
        snprintf(text, sizeof text, "chatter %lu", n);
        logMessage(chatterImvId, 0xFFFFFFFF, TNC_7351_LOG_FORMAT_NARROW, text, data, sizeof data, imvName,
                   n % 2 == 0 ? 1 : 3);
    }
    return NULL;
}

static inline void StartChatter(TNC_IMVID imvId)
{
    if (chatterRunning || logMessage == NULL)
        return;
    chatterImvId = imvId; /* fixed while the thread runs */
    atomic_store(&chatterStop, 0);
    chatterRunning = pthread_create(&chatterThread, NULL, Chatter, NULL) == 0;
}

static inline void StopChatter(void)
{
    if (!chatterRunning)
        return;
    atomic_store(&chatterStop, 1);
    pthread_join(chatterThread, NULL);
    chatterRunning = 0;
}

#ifndef TEST_IMV_NO_BIND
static void Bind(TNC_TNCS_BindFunctionPointer bind, TNC_IMVID imvId, const char* name, void* pointer)
{
    char copy[64];
    snprintf(copy, sizeof copy, "%s", name);
    bind(imvId, copy, (void**)pointer);
}

TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction)
{
    Record("ProvideBindFunction %lu", imvID);
    Bind(bindFunction, imvID, "TNC_TNCS_ReportMessageTypes", &reportMessageTypes);
    Bind(bindFunction, imvID, "TNC_TNCS_SendMessage", &sendMessage);
    Bind(bindFunction, imvID, "TNC_TNCS_ProvideRecommendation", &provideRecommendation);
    Bind(bindFunction, imvID, "TNC_7351_TNCS_GetAttribute", &getAttribute);
    Bind(bindFunction, imvID, "TNC_7351_TNCS_SetPolicyAttribute", &setPolicyAttribute);
    Bind(bindFunction, imvID, "TNC_7351_TNCS_ProvidePolicyRecommendation", &providePolicyRecommendation);
    Bind(bindFunction, imvID, "TNC_7351_TNCS_LogMessage", &logMessage);
    if (reportMessageTypes != NULL && mode.typeCount != 0) {
        struct Callback report = {ReportTypes, imvID, 0, 0, NULL, 0};
        Call(&report);
    }
    if (mode.chatter)
        StartChatter(imvID);
    return mode.bindResult;
}
#endif

#ifndef TEST_IMV_NO_OPTIONAL
static TNC_Result Answer(const char* entry)
{
    return strcmp(mode.fatal, entry) == 0 ? TNC_RESULT_FATAL : TNC_RESULT_SUCCESS;
}

static void Send(struct Callback* c, const char* prefix)
{
    unsigned char message[256];
    size_t prefixLength = strlen(prefix);
    size_t bodyLength = c->length < sizeof message - prefixLength ? c->length : sizeof message - prefixLength;
    memcpy(message, prefix, prefixLength);
    if (bodyLength != 0)
        memcpy(message + prefixLength, c->body, bodyLength);
    Record("->SendMessage %lu", sendMessage(c->imvId, c->connectionId, message,
                                            (TNC_UInt32)(prefixLength + bodyLength), c->type));
}

static void SendAck(struct Callback* c)
{
    Send(c, "ack:");
}

static void SendBatchAnswer(struct Callback* c)
{
    c->length = 0;
    Send(c, "batch");
}

static void LogReceived(struct Callback* c)
{
    char text[64];
    snprintf(text, sizeof text, "received %lu bytes", c->length);
    Record("->LogMessage %lu", logMessage(c->imvId, c->connectionId, TNC_7351_LOG_FORMAT_NARROW, text,
                                          (TNC_BufferReference)c->body, c->length, imvName, 1));
}

/* A store to a read-only page: a fault that no sanitizer stops before it happens. */
static void Crash(struct Callback* c)
{
    unsigned char* data = mode.crashDataLength != 0 ? calloc(mode.crashDataLength, 1) : NULL;
    logMessage(c->imvId, c->connectionId, TNC_7351_LOG_FORMAT_NARROW, "about to crash", data,
               data != NULL ? mode.crashDataLength : 0, imvName, 3);
    volatile int* page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *page = 1;
}

static void SendBulk(struct Callback* c)
{
    unsigned char* value = calloc(mode.bulkSize != 0 ? mode.bulkSize : 1, 1);
    if (value == NULL)
        return;
    for (TNC_UInt32 i = 0; i < mode.bulkCount; ++i)
        Record("->SetPolicyAttribute %lu", setPolicyAttribute(c->imvId, c->connectionId, 0,
                                                              TNC_7351_POLICY_ATTRIBUTEID_MESSAGE, mode.bulkSize,
                                                              value));
    free(value);
}

/* The sender thread of "sender" mode. */
static atomic_ulong senderConnection; /* 0 while none is in its handshake */
static atomic_ulong acceptedSends;
static atomic_int senderStop;
static TNC_IMVID senderImvId;
static pthread_t senderThread;
static int senderRunning;

static void* SendOwnMessages(void* unused)
{
    (void)unused;
    while (!atomic_load(&senderStop)) {
        const TNC_ConnectionID connectionId = atomic_load(&senderConnection);
        if (connectionId == 0) {
            sched_yield();
            continue;
        }
        if (sendMessage(senderImvId, connectionId, (TNC_BufferReference) "own", 3, mode.types[0]) ==
            TNC_RESULT_SUCCESS)
            atomic_fetch_add(&acceptedSends, 1);
    }
    return NULL;
}

TEST_IMV_HOOK unsigned long TestImv_AcceptedSends(void)
{
    return atomic_load(&acceptedSends);
}

static void FollowConnection(TNC_IMVID imvId, TNC_ConnectionID connectionId, TNC_ConnectionState newState)
{
    if (newState == TNC_CONNECTION_STATE_HANDSHAKE) {
        atomic_store(&senderConnection, connectionId);
        if (!senderRunning) {
            senderImvId = imvId; /* fixed while the thread runs */
            senderRunning = pthread_create(&senderThread, NULL, SendOwnMessages, NULL) == 0;
        }
    } else if (newState == TNC_CONNECTION_STATE_DELETE) {
        TNC_ConnectionID expected = connectionId;
        atomic_compare_exchange_strong(&senderConnection, &expected, 0);
    }
}

static void StopSender(void)
{
    if (!senderRunning)
        return;
    atomic_store(&senderStop, 1);
    pthread_join(senderThread, NULL);
    senderRunning = 0;
}

static void Recommend(struct Callback* c)
{
    if (mode.solicitSend)
        Send(c, "late");
    if (mode.bulkCount != 0)
        SendBulk(c);
    if (mode.recommend)
        Record("->ProvideRecommendation %lu",
               provideRecommendation(c->imvId, c->connectionId, mode.recommendation, mode.evaluation));
    if (!mode.policy)
        return;
    unsigned char ids[64];
    TNC_UInt32 length = 0;
    TNC_Result result = getAttribute(c->imvId, c->connectionId, TNC_7351_ATTRIBUTEID_POLICY_IDS, sizeof ids, ids,
                                     &length);
    Record("->GetAttribute %lu %lu", result, length);
    for (TNC_UInt32 offset = 0; result == TNC_RESULT_SUCCESS && offset + 4 <= length; offset += 4) {
        uint32_t policyId = 0; /* 32 bits each, in the host's byte order */
        memcpy(&policyId, ids + offset, sizeof policyId);
        char reason[32];
        snprintf(reason, sizeof reason, "policy %u", policyId);
        Record("->ProvidePolicyRecommendation %lu",
               providePolicyRecommendation(c->imvId, c->connectionId, policyId, mode.policyRecommendation,
                                           mode.policyEvaluation));
        Record("->SetPolicyAttribute %lu",
               setPolicyAttribute(c->imvId, c->connectionId, policyId, TNC_7351_POLICY_ATTRIBUTEID_REASON_STRING,
                                  (TNC_UInt32)strlen(reason), (TNC_BufferReference)reason));
    }
}

static void AwaitGate(TNC_ConnectionID connectionId)
{
    const char* gate = getenv("TEST_IMV_GATE");
    if (gate == NULL || access(gate, F_OK) == 0)
        return;
    Record("Waits %lu", connectionId);
    for (int pass = 0; pass < 6000 && access(gate, F_OK) != 0; ++pass)
        usleep(10000);
}

static void LogText(struct Callback* c)
{
    logMessage(c->imvId, c->connectionId, TNC_7351_LOG_FORMAT_NARROW, (const char*)c->body, NULL, 0, imvName, 3);
}

static void* LogSecond(void* callback)
{
    struct Callback* c = callback;
    c->body = (const unsigned char*)"second";
    LogText(c);
    return NULL;
}

static void LogTwice(struct Callback* c)
{
    c->body = (const unsigned char*)"first";
    LogText(c);
    pthread_t thread;
    if (pthread_create(&thread, NULL, LogSecond, c) == 0)
        pthread_join(thread, NULL);
}

TNC_IMV_API TNC_Result TNC_IMV_NotifyConnectionChange(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                      TNC_ConnectionState newState)
{
    Record("NotifyConnectionChange %lu %lu %lu", imvID, connectionID, newState);
    if (mode.sender)
        FollowConnection(imvID, connectionID, newState);
    return Answer("NotifyConnectionChange");
}

TNC_IMV_API TNC_Result TNC_IMV_ReceiveMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                              TNC_BufferReference messageBuffer, TNC_UInt32 messageLength,
                                              TNC_MessageType messageType)
{
    Record("ReceiveMessage %lu %lu %lx %lu", imvID, connectionID, messageType, messageLength);
    struct Callback message = {SendAck, imvID, connectionID, messageType, messageBuffer, messageLength};
    if (mode.log) {
        message.run = LogReceived;
        Call(&message);
    }
    if (mode.answerInDelivery) {
        message.run = SendAck;
        Call(&message);
    }
    if (mode.logTwice)
        LogTwice(&message);
    if (mode.block)
        AwaitGate(connectionID);
    if (mode.crash)
        Crash(&message);
    return Answer("ReceiveMessage");
}

TNC_IMV_API TNC_Result TNC_IMV_BatchEnding(TNC_IMVID imvID, TNC_ConnectionID connectionID)
{
    Record("BatchEnding %lu %lu", imvID, connectionID);
    if (mode.answerInBatch) {
        struct Callback answer = {SendBatchAnswer, imvID, connectionID, mode.types[0], NULL, 0};
        Call(&answer);
    }
    return Answer("BatchEnding");
}

TNC_IMV_API TNC_Result TNC_IMV_SolicitRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID)
{
    Record("SolicitRecommendation %lu %lu", imvID, connectionID);
    struct Callback recommend = {Recommend, imvID, connectionID, mode.types[0], NULL, 0};
    Call(&recommend);
    return Answer("SolicitRecommendation");
}

TNC_IMV_API TNC_Result TNC_IMV_Terminate(TNC_IMVID imvID)
{
    Record("Terminate %lu", imvID);
    StopSender();
    StopChatter();
    if (mode.thread && reportMessageTypes != NULL) {
        struct Callback report = {ReportTypes, imvID, 0, 0, NULL, 0};
        Call(&report);
    }
    return TNC_RESULT_SUCCESS;
}
#endif
