# A list filled and summed through module globals, as an event script's
# main-block variables; each element mod 7.
import time

a = None
s = 0


def bench():
    global a, s
    a = [None] * 1000000
    for i in range(0, 1000000):
        a[i] = i * 3
    s = 0
    for i in range(0, 1000000):
        s = s + a[i] % 7
    return s


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
