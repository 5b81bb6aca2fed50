// Walks arbitrary bytes as an AVP list, descending into every payload as a nested list, and
// checks that each element read writes back to the same bytes followed by zero padding to a
// multiple of 4, which is also where the reader goes on.
#include "engine/avp_reader.h"
#include "engine/avp_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxDepth = 8;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Walk(const unsigned char* data, size_t size, int depth)
{
    AvpReader reader(data, size);
    AvpWriter writer;
    while (reader.Next()) {
        Check(reader.Element() >= data && reader.PayloadLength() <= size);
        Check(reader.Payload() + reader.PayloadLength() <= data + size);
        Check(reader.Offset() <= size + 3 && reader.Offset() % 4 == 0);

        writer.Reset();
        Check(writer.WriteAvp(reader.Code(), reader.Flags(), reader.Vendor(), reader.Payload(),
                              reader.PayloadLength()));
        const size_t padded = (size_t{reader.Length()} + 3) & ~size_t{3};
        Check(writer.WritePosition() == padded);
        Check(std::memcmp(writer.Data(), reader.Element(), reader.Length()) == 0);
        for (size_t i = reader.Length(); i < padded; ++i)
            Check(writer.Data()[i] == 0);
        Check(reader.Offset() == static_cast<size_t>(reader.Element() - data) + padded);

        if (depth < kMaxDepth)
            Walk(reader.Payload(), reader.PayloadLength(), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Walk(data, size, 0);
    return 0;
}
