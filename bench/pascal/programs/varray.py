# An array of 10^6 elements filled, then summed.
import time


def bench():
    a = [None] * 1000000
    for i in range(0, 1000000):
        a[i] = i * 3
    s = 0
    for i in range(0, 1000000):
        s = s + a[i]
    return s


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
