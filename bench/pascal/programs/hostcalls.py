# The routine of calls.py called 10^6 times, each call guarded as a host
# guards a call into a script (Python has no separate entry from inside).
import time


def step(index, value, total):
    if value != 0:
        return total + index % 8
    else:
        return total


def bench():
    t = 0
    for i in range(1, 1000001):
        try:
            t = step(i, i & 1, t)
        except Exception:
            raise
    return t


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
