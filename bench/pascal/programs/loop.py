# A counted loop of 10^7 iterations over integer variables.
import time


def bench():
    s = 0
    for i in range(1, 10000001):
        s = s + i % 7
    return s


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
