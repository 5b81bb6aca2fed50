// Service definition for soapcpp2: the four operations the appliance calls, their
// request members and response structures. Not a C++ header; soapcpp2 generates the code.

//gsoap ns service name: verimond
//gsoap ns service style: rpc
//gsoap ns service encoding: literal
//gsoap ns service namespace: urn:malvory-kmq-verimond
//gsoap ns service location: https://localhost/verimond
//gsoap ns schema namespace: urn:malvory-kmq-verimond
//gsoap ns schema form: unqualified

typedef char *xsd__string;
typedef int xsd__int;
// 32 bits on every platform; the XML name stays "xsd:ulong".
typedef unsigned int xsd__ulong;
struct xsd__base64Binary
{
  unsigned char *__ptr;
  int __size;
};

struct ns__OxaImvMessageTypeArray
{
  xsd__ulong *__ptr;
  int __size;
};

struct ns__OxaImvInfo
{
  xsd__ulong nImvState;
  xsd__ulong nImvID;
  xsd__string sImvName;
  xsd__string sImvPath;
  xsd__string sImvDescription;
  xsd__int nImvFlags;
  struct ns__OxaImvMessageTypeArray aImvMessageTypes;
};

struct ns__OxaImvInfoArray
{
  struct ns__OxaImvInfo *__ptr;
  int __size;
};

struct ns__GetImvInfoResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  struct ns__OxaImvInfoArray oxaImvInfoArray;
};

struct ns__BeginHandshakeResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  xsd__ulong nConnectionID;
  struct xsd__base64Binary strBinaryVerimondServerResponse;
};

struct ns__ReceiveMessageResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  struct xsd__base64Binary strBinaryVerimondServerResponse;
};

struct ns__NotifyConnectionChangeResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  struct xsd__base64Binary strBinaryVerimondServerResponse;
};

// The untyped placeholder is never read or written: "ns:GetImvInfo" has no children.
int ns__GetImvInfo(void *placeholder, struct ns__GetImvInfoResponse *response);

int ns__BeginHandshake(xsd__ulong nImvListVersionNumber, xsd__string strUserName,
                       xsd__string strLanguage, struct xsd__base64Binary strBinaryIMVInfo,
                       struct xsd__base64Binary strBinaryMessageBatch,
                       struct ns__BeginHandshakeResponse *response);

int ns__ReceiveMessage(xsd__ulong nConnectionID, struct xsd__base64Binary strBinaryMessage,
                       struct ns__ReceiveMessageResponse *response);

int ns__NotifyConnectionChange(xsd__ulong connectionID, xsd__ulong newState,
                               struct xsd__base64Binary strBinaryPolicyAttributes,
                               struct ns__NotifyConnectionChangeResponse *response);
