# Bit work over untyped variables, as event scripts take bit indexes apart:
# mod, and, shr and shl on integers, a running sum.
import time


def bench():
    s = 0
    for i in range(1, 5000001):
        b = i % 128
        s = s + ((1 << (b & 7)) | (b >> 3))
    return s


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
