# An integer loop of 2*10^7 turns: mod, and, shl, xor on a counter and two
# accumulators, kept in locals (Python's fastest variables).
import time


def bench():
    s = 0
    t = 0
    for i in range(1, 20000001):
        s = s + i % 7
        t = t ^ ((s & 255) << 2)
    return s + t


t0 = time.process_time()
r = bench()
print(r, time.process_time() - t0)
