# A list of 10^6 elements filled and then summed inside nested for loops, each
# element mod 7; the list and the sum in locals.
import time


def bench():
    a = [None] * 1000000
    for i in range(0, 1000):
        for j in range(0, 1000):
            a[i * 1000 + j] = i * j + 1
    s = 0
    for i in range(0, 1000):
        for j in range(0, 1000):
            s = s + a[i * 1000 + j] % 7
    return s


t0 = time.process_time()
r = bench()
print(r, time.process_time() - t0)
