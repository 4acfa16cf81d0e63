// Feeds arbitrary bytes to the message image reader, as a received payload
// reaches it: every field's text, the writer taking the fields back to the
// same bytes, and the current build's text rules over the whole image.
#include "CommTibRvText.h"

#include "rv/MessageImage.h"
#include "rv/Status.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> image(data, size);
    try {
        const std::vector<rv::Field> fields = rv::ReadImage(image);
        rv::ImageWriter copy;
        for (const rv::Field& field : fields) {
            try {
                rv::FieldText(field);
            } catch (const rv::Error& e) {
                if (e.GetStatus() != rv::Status::NotText) std::abort();
            }
            copy.AddField(field);
        }
        const std::span<const uint8_t> again = copy.Bytes();
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    } catch (const rv::Error& e) {
        if (e.GetStatus() != rv::Status::InvalidImage) std::abort();
    }
    try {
        velmora::SliceReceivedText(velmora::DecodeUtf8Bytes(image));
    } catch (const velmora::TextError&) {}
    return 0;
}
