// The schema's reader of unsigned numbers: the runtime's, except that an empty element reads as 0.
#pragma once

struct soap;

unsigned int* ReadUnsignedEmptyAsZero(struct soap* soap, const char* tag, unsigned int* value, const char* type,
                                      int typeId);
