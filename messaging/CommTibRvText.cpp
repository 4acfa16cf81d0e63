/*
 * Turns received bytes into COM text, cuts the wanted piece out of it by two markers, and tells
 * the time of day for the duplicate filter. When a build decodes the image, the receive path
 * passes the result of DecodeUtf8Bytes to SliceReceivedText; both report unusable input by
 * throwing TextError. The time functions stand apart: the filter compares a stored
 * SecondsSinceMidnight with a new one through ElapsedSince.
 */
#include "CommTibRvText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "com/ComRuntime.h"

#include <ctime>
#include <type_traits>
#endif

#include <cstdint>
#include <string>

namespace velmora {

namespace {

constexpr float kSecondsPerDay = 86400.0f;
constexpr int64_t kShortMin = -32768, kShortMax = 32767;

// Widens byte by byte, so it is right only for ASCII, which the messages built here are.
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

#ifdef _WIN32

// MultiByteToWideChar without MB_ERR_INVALID_CHARS replaces what is malformed.
OleString OleFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    OleString out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8FromOle(OleStringView text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

#else

OleString OleFromUtf8(std::string_view utf8) {
    std::u16string wide = com::Utf16FromUtf8(utf8);
    if constexpr (std::is_same_v<OleString, std::u16string>)
        return wide;
    else
        return OleString(wide.begin(), wide.end());
}

std::string Utf8FromOle(OleStringView text) {
    return com::Utf8FromUtf16(std::u16string_view(text.data(), text.size()));
}

#endif

OleString DecodeUtf8Bytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) throw TextError(E_INVALIDARG, Text("No bytes to decode"));
    std::string_view utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Left in, the mark would become a character of the text and move the slice's positions by
    // one.
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    return OleFromUtf8(utf8);
}

OleString SliceReceivedText(OleStringView text) {
    static constexpr OLECHAR kAddr[] = {'A', 'D', 'D', 'R', 0};
    static constexpr OLECHAR kInfoMark[] = {0x0005, 'I', 'N', 'F', 'O', 0};
    // The first of each, in one pass over the text.
    size_t addr = OleStringView::npos, info = OleStringView::npos;
    for (size_t i = 0; i < text.size() && (addr == OleStringView::npos || info == OleStringView::npos);
         ++i) {
        if (text[i] == 'A' && addr == OleStringView::npos && text.substr(i, 4) == kAddr)
            addr = i;
        else if (text[i] == 0x0005 && info == OleStringView::npos && text.substr(i, 5) == kInfoMark)
            info = i;
    }
    // Positions are 1-based, with 0 for a marker not found. "ADDR" at index 10 and the mark at
    // index 30 give p = 11, q = 31, start 4 and length 26: indexes 3 to 28, leaving out 29.
    // Without "ADDR" the start is -7, and without the mark the length is negative, so either
    // absence ends in a TextError. The range checks run first, so an overflow is reported ahead of
    // a bad sign.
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
#ifdef _WIN32
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return float(local.wHour * 3600.0 + local.wMinute * 60.0 + local.wSecond +
                 local.wMilliseconds / 1000.0);
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The local time of a whole second is worked out once per thread and
    // second: every received message asks, and localtime_r is the cost.
    thread_local time_t cachedSecond = -1;
    thread_local double cachedSeconds = 0;
    // Only the whole second is cached; the fraction is added fresh on each call.
    if (now.tv_sec != cachedSecond) {
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        cachedSeconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
        cachedSecond = now.tv_sec;
    }
    return float(cachedSeconds + double(now.tv_nsec) / 1e9);
#endif
}

float ElapsedSince(float now, float last) {
    float elapsed = now - last;
    // With `last` at 86399.984375 and `now` at 0.05 the difference is about -86399.94, which
    // becomes 0.0625 and still counts as a short gap. From 65536 seconds on, a float holds the
    // time in steps of 1/128 second.
    if (elapsed < 0.0f) elapsed += kSecondsPerDay;
    return elapsed;
}

} // namespace velmora
