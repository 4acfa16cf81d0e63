# Arithmetic on list elements through module globals: each element is read,
# combined with its neighbour and written back, then the elements are counted
# by their low bit.
import time

a = None
n = 0
odd = 0


def bench():
    global a, n, odd
    n = 100000
    a = [None] * n
    for i in range(0, n):
        a[i] = i
    for _ in range(1, 11):
        for i in range(1, n):
            a[i] = (a[i - 1] + a[i] * 3) % 1000003
    odd = 0
    for i in range(0, n):
        if a[i] & 1 == 1:
            odd = odd + 1
    return odd


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
