// A small shared library for the shared-library call tests: routines with the
// parameter and result kinds that libc and libm do not offer.
#include <cstdint>

extern "C" {

bool kit_is_even(int value) {
    return value % 2 == 0;
}
unsigned kit_add_u32(unsigned a, unsigned b) {
    return a + b;
}
uint64_t kit_max_u64() {
    return UINT64_MAX;
}
float kit_half(float value) {
    return value / 2;
}
const char* kit_echo(const char* text) {
    return text;
}
const char* kit_null_text() {
    return nullptr;
}
int kit_is_null(const void* p) {
    return p == nullptr;
}
int kit_deref(const int* p) {
    return p ? *p : -1;
}

// Writes through its pointer; the caller's copy must absorb the write.
void kit_store(int* p) {
    *p = 12345;
}

int kit_wide_len(const char16_t* text) {
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

const char16_t* kit_wide_hello() {
    return u"h\u00e9llo";
}

// Reads the byte of a Boolean as the C side sees it.
int kit_bool_byte(unsigned char b) {
    return b;
}

double kit_mix(int a, double b, int64_t c, unsigned char d, const char* e) {
    int len = 0;
    while (e[len])
        ++len;
    return a + b + double(c) + d + len;
}
}
