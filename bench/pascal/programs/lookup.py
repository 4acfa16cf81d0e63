# List elements read through indexes inside expressions: a neighbour found by
# a computed index, a division and a comparison of two elements, 2*10^6 turns,
# all state in locals.
import time


def bench():
    n = 1000
    a = [None] * n
    for i in range(0, n):
        a[i] = (i * 7919) % n
    s = 0
    t = 0
    for j in range(1, 2001):
        for i in range(0, n):
            s = s + a[i] * 2 - a[(i + j) % n] // 3
            if a[i] > a[j % n]:
                t = t + 1
    return s + t


t0 = time.process_time()
r = bench()
print(r, time.process_time() - t0)
