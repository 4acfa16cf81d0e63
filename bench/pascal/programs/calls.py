# A routine with three arguments called 10^6 times from the script.
import time


def step(index, value, total):
    if value != 0:
        return total + index % 8
    else:
        return total


def bench():
    t = 0
    for i in range(1, 1000001):
        t = step(i, i & 1, t)
    return t


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
