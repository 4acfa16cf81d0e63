#include "CommTibRvText.h"

#include "com/ComRuntime.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

namespace velmora {

namespace {

constexpr float kSecondsPerDay = 86400.0f;
constexpr int64_t kShortMin = -32768, kShortMax = 32767;

OleString Text(const std::string& ascii) {
    return OleString(ascii.begin(), ascii.end());
}

// The value as a 16-bit signed slice argument, or a failure naming it.
int64_t Short(int64_t value, const char* what) {
    if (value < kShortMin || value > kShortMax)
        throw TextError(DISP_E_OVERFLOW,
                        Text(std::string("Overflow: slice ") + what + " " + std::to_string(value) +
                             " is outside -32768 to 32767"));
    return value;
}

} // namespace

OleString DecodeUtf8Bytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) throw TextError(E_INVALIDARG, Text("No bytes to decode"));
    std::string_view utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    std::u16string wide = com::Utf16FromUtf8(utf8);
    if constexpr (std::is_same_v<OleString, std::u16string>)
        return wide;
    else
        return OleString(wide.begin(), wide.end());
}

OleString SliceReceivedText(OleStringView text) {
    static constexpr OLECHAR kAddr[] = {'A', 'D', 'D', 'R', 0};
    static constexpr OLECHAR kInfoMark[] = {0x0005, 'I', 'N', 'F', 'O', 0};
    const size_t addr = text.find(kAddr);
    const size_t info = text.find(kInfoMark);
    const int64_t p = addr == OleStringView::npos ? 0 : int64_t(addr) + 1;
    const int64_t q = info == OleStringView::npos ? 0 : int64_t(info) + 1;
    const int64_t start = Short(p - 7, "start");
    const int64_t length = Short(q - start - 1, "length");
    if (start < 1)
        throw TextError(E_INVALIDARG,
                        Text("Invalid slice: start " + std::to_string(start) + " is below 1"));
    if (length < 0)
        throw TextError(E_INVALIDARG,
                        Text("Invalid slice: length " + std::to_string(length) + " is below 0"));
    if (size_t(start) > text.size()) return {};
    return OleString(text.substr(size_t(start) - 1, size_t(length)));
}

float SecondsSinceMidnight() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(now.tv_nsec) / 1e9;
    return float(seconds);
}

float ElapsedSince(float now, float last) {
    float elapsed = now - last;
    if (elapsed < 0.0f) elapsed += kSecondsPerDay;
    return elapsed;
}

} // namespace velmora
