// A small shared library for the shared-library call tests: routines with the
// parameter and result kinds that libc and libm do not offer, and routines of
// many arguments, so that some arrive on the stack (on Windows from the fifth
// on, in System V after six integers or eight reals). Each weighs its
// arguments by position, so one argument in the wrong place shows.
// Built as kit_dlltest.dll on Windows, libkit_dlltest.so elsewhere.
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

// Reals and floats in every position: e and f on the stack on Windows.
double kit_weigh(double a, float b, int c, double d, float e, double f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

// Ten doubles: the last two on the stack in System V, the last six on Windows.
double kit_poly10(double x1, double x2, double x3, double x4, double x5, double x6, double x7,
                  double x8, double x9, double x10) {
    return x1 + 2 * x2 + 3 * x3 + 4 * x4 + 5 * x5 + 6 * x6 + 7 * x7 + 8 * x8 + 9 * x9 + 10 * x10;
}

// Integers of both widths; a negative 32-bit one on the stack must not pass its
// sign into the 64-bit sum through stale high bits.
int64_t kit_sum7(int a, int64_t b, int c, int64_t d, int e, int64_t f, int g) {
    return a + 10 * b + 100 * int64_t(c) + 1000 * d + 10000 * int64_t(e) + 100000 * f +
           1000000 * int64_t(g);
}

// A float result from floats and integers in turn.
float kit_mix_floats(float a, int b, float c, int d, float e, float f) {
    return a + float(b) * c - float(d) + e * f;
}

// Pointers past the registers: the text in position n (1 to 5).
const char* kit_pick(int n, const char* a, const char* b, const char* c, const char* d,
                     const char* e) {
    const char* texts[] = {a, b, c, d, e};
    return n >= 1 && n <= 5 ? texts[n - 1] : nullptr;
}

// Writes through a pointer on the stack.
void kit_store_fifth(int a, int b, int c, int d, int* out) {
    *out = a + b + c + d;
}
}
