// The writer of the service's text elements (xsd:string and the fault's plain strings), in place
// of the runtime's: each byte is one character, as the runtime reads them, and a byte at or above
// 0x80 is written as a numeric character reference of the same value ("&#233;"), so that it reads
// as that Latin-1 character on the other side; the runtime would write it as UTF-8.
#pragma once

struct soap;

// As the runtime's soap_outstring: the element, empty for an empty text, nothing for a null one.
int WriteStringElement(struct soap* soap, const char* tag, int id, char* const* text, const char* type, int typeNumber);

// The text of an element, escaped.
int WriteElementText(struct soap* soap, const char* text);
