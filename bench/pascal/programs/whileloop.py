# A while loop of 10^7 turns on locals: the counter stepped by hand, compared,
# divided and shifted.
import time


def bench():
    n = 10000000
    i = 0
    s = 0
    m = 0
    while i < n:
        if i % 3 == 0:
            s = s + i // 3
        elif s - m > i:
            m = m + (i >> 4)
        i = i + 1
    return s - m


t0 = time.process_time()
r = bench()
print(r, time.process_time() - t0)
