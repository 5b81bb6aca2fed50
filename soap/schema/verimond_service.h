// Service definition for soapcpp2: the four operations the appliance calls, their
// request members and response structures. Not a C++ header; soapcpp2 generates the code.
// A type declared "extern typedef" has its serializers written by hand, in this folder.

//gsoap ns service name: verimond
//gsoap ns service style: rpc
//gsoap ns service encoding: literal
//gsoap ns service namespace: urn:malvory-kmq-verimond
//gsoap ns service location: https://localhost/verimond
//gsoap ns schema namespace: urn:malvory-kmq-verimond
//gsoap ns schema form: unqualified

// Each byte one character; one at or above 0x80 leaves as "&#233;", not UTF-8 (text_serializer.cpp).
extern typedef char *xsd__string;
typedef int xsd__int;
// 32 bits on every platform; the XML name stays "xsd:ulong". An empty element reads as 0
// (number_serializer.cpp).
extern typedef unsigned int xsd__ulong;
struct xsd__base64Binary
{
  unsigned char *__ptr;
  int __size;
};

// The blob and the arrays as members: one with a null pointer is left out, where the generated
// writer would write it empty (optional_serializers.cpp).
extern typedef struct xsd__base64Binary ns__OptionalBase64Binary;

struct ns__OxaImvMessageTypeArray
{
  xsd__ulong *__ptr;
  int __size;
};
extern typedef struct ns__OxaImvMessageTypeArray ns__OptionalOxaImvMessageTypeArray;

struct ns__OxaImvInfo
{
  xsd__ulong nImvState;
  xsd__ulong nImvID;
  xsd__string sImvName;
  xsd__string sImvPath;
  xsd__string sImvDescription;
  xsd__int nImvFlags;
  ns__OptionalOxaImvMessageTypeArray aImvMessageTypes;
};

struct ns__OxaImvInfoArray
{
  struct ns__OxaImvInfo *__ptr;
  int __size;
};
extern typedef struct ns__OxaImvInfoArray ns__OptionalOxaImvInfoArray;

struct ns__GetImvInfoResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  ns__OptionalOxaImvInfoArray oxaImvInfoArray;
};

struct ns__BeginHandshakeResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  xsd__ulong nConnectionID;
  ns__OptionalBase64Binary strBinaryVerimondServerResponse;
};

struct ns__ReceiveMessageResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  ns__OptionalBase64Binary strBinaryVerimondServerResponse;
};

struct ns__NotifyConnectionChangeResponse
{
  xsd__ulong nTncResult;
  xsd__ulong nOutImvListVersionNumber;
  ns__OptionalBase64Binary strBinaryVerimondServerResponse;
};

// The runtime's fault as soapcpp2 declares it, but with the service's text type, so that its texts
// are written as the service's are.
struct SOAP_ENV__Reason
{
  xsd__string SOAP_ENV__Text;
};

struct SOAP_ENV__Fault
{
  _QName faultcode;
  xsd__string faultstring;
  xsd__string faultactor;
  struct SOAP_ENV__Detail *detail;
  struct SOAP_ENV__Code *SOAP_ENV__Code;
  struct SOAP_ENV__Reason *SOAP_ENV__Reason;
  xsd__string SOAP_ENV__Node;
  xsd__string SOAP_ENV__Role;
  struct SOAP_ENV__Detail *SOAP_ENV__Detail;
};

// The untyped placeholder is never read or written: "ns:GetImvInfo" has no children.
int ns__GetImvInfo(void *placeholder, struct ns__GetImvInfoResponse *response);

int ns__BeginHandshake(xsd__ulong nImvListVersionNumber, xsd__string strUserName,
                       xsd__string strLanguage, ns__OptionalBase64Binary strBinaryIMVInfo,
                       ns__OptionalBase64Binary strBinaryMessageBatch,
                       struct ns__BeginHandshakeResponse *response);

int ns__ReceiveMessage(xsd__ulong nConnectionID, ns__OptionalBase64Binary strBinaryMessage,
                       struct ns__ReceiveMessageResponse *response);

int ns__NotifyConnectionChange(xsd__ulong connectionID, xsd__ulong newState,
                               ns__OptionalBase64Binary strBinaryPolicyAttributes,
                               struct ns__NotifyConnectionChangeResponse *response);
