# String building: small texts joined from numbers, appended to a buffer that
# is emptied whenever it passes 1000 characters.
import time


def bench():
    n = 0
    buf = ''
    for i in range(1, 500001):
        s = 'k' + str(i) + '=' + str(i * 2) + ';'
        buf = buf + s
        if len(buf) > 1000:
            n = n + len(buf)
            buf = ''
    return n + len(buf)


t = time.process_time()
r = bench()
print(r, time.process_time() - t)
